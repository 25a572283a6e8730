// Tests for Vector3 and Vector4: defaults, the operations, and evaluation in double precision.
#include "math/vector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "math/matrix.h"

namespace {

// 2^24: the first float after it is 2^24 + 2, so sums around it show whether float arithmetic
// was used where double was required.
constexpr float kBig = 16777216.0f;

void ExpectVector3(const Vector3& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(Vector3Test, DefaultsAndConstruction) {
    ExpectVector3(Vector3(), 0.0f, 0.0f, 0.0f);
    ExpectVector3(Vector3(1.5f, -2.0f, 3.25f), 1.5f, -2.0f, 3.25f);
    Vector3 v(1.0f, 2.0f, 3.0f);
    v.Set(-4.0f, 5.0f, -6.0f);
    ExpectVector3(v, -4.0f, 5.0f, -6.0f);
    Vector3 copy(v);
    ExpectVector3(copy, -4.0f, 5.0f, -6.0f);
    Vector3 assigned;
    assigned = v;
    ExpectVector3(assigned, -4.0f, 5.0f, -6.0f);
}

TEST(Vector3Test, NormalizeScalesToUnitLength) {
    const float r3 = static_cast<float>(1.0 / std::sqrt(3.0));
    const double r10 = std::sqrt(10.0);
    struct Case {
        Vector3 in;
        Vector3 out;
    } cases[] = {
        {{3.0f, 0.0f, 4.0f}, {0.6f, 0.0f, 0.8f}},
        {{1.0f, -1.0f, 1.0f}, {r3, -r3, r3}},
        {{0.0f, -7.0f, 0.0f}, {0.0f, -1.0f, 0.0f}},
        // A float reciprocal of the length would be one unit off in z.
        {{1.0f, 0.0f, 3.0f}, {static_cast<float>(1.0 / r10), 0.0f, static_cast<float>(3.0 / r10)}},
    };
    for (const Case& c : cases) {
        Vector3 v = c.in;
        v.Normalize();
        SCOPED_TRACE(testing::Message()
                     << "(" << c.in.x << ", " << c.in.y << ", " << c.in.z << ")");
        ExpectVector3(v, c.out.x, c.out.y, c.out.z);
    }
}

TEST(Vector3Test, NormalizeOfZeroVectorGivesNaN) {
    // No guard: 1 / √0 is +inf and 0 · inf is NaN in every component.
    Vector3 v;
    v.Normalize();
    EXPECT_TRUE(std::isnan(v.x));
    EXPECT_TRUE(std::isnan(v.y));
    EXPECT_TRUE(std::isnan(v.z));
}

TEST(Vector3Test, DotIsExactInDouble) {
    EXPECT_EQ(Vector3(1.0f, 0.0f, 0.0f).Dot(Vector3(0.0f, 1.0f, 0.0f)), 0.0);
    EXPECT_EQ(Vector3(2.0f, -3.0f, 4.0f).Dot(Vector3(5.0f, 6.0f, -7.0f)), 10.0 - 18.0 - 28.0);
    Vector3 unit(1.0f, 2.0f, 2.0f);
    unit.Normalize();
    EXPECT_NEAR(unit.Dot(unit), 1.0, 1e-7);
    // 2^24 + 1 has no float representation; double products and sums keep it.
    EXPECT_EQ(Vector3(kBig, 1.0f, 0.0f).Dot(Vector3(1.0f, 1.0f, 0.0f)), 16777217.0);
    EXPECT_EQ(Vector3(0.0f, 4097.0f, 0.0f).Dot(Vector3(0.0f, 4097.0f, 0.0f)), 16785409.0);
}

TEST(Vector3Test, CrossFollowsRightHandedFormula) {
    struct Case {
        Vector3 a, b, out;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{2, 3, 4}, {5, 6, 7}, {3 * 7 - 4 * 6, 4 * 5 - 2 * 7, 2 * 6 - 3 * 5}},
        // Products beyond 2^24 cancel exactly only in double: 4097 · 4097 − 4095 · 4097 = 8194.
        {{0, 4097, 4095}, {0, 4097, 4097}, {8194, 0, 0}},
    };
    for (const Case& c : cases) {
        Vector3 forward;
        forward.Cross(c.a, c.b);
        Vector3 backward;
        backward.Cross(c.b, c.a);
        SCOPED_TRACE(testing::Message()
                     << "a = (" << c.a.x << ", " << c.a.y << ", " << c.a.z << "), b = (" << c.b.x
                     << ", " << c.b.y << ", " << c.b.z << ")");
        ExpectVector3(forward, c.out.x, c.out.y, c.out.z);
        ExpectVector3(backward, -c.out.x, -c.out.y, -c.out.z);
    }
}

TEST(Vector3Test, AddAndSubtractLeaveOperandsUnchanged) {
    const Vector3 a(1.0f, -2.0f, 3.5f);
    const Vector3 b(0.5f, 4.0f, -1.0f);
    ExpectVector3(a.Add(b), 1.5f, 2.0f, 2.5f);
    ExpectVector3(a.Subtract(b), 0.5f, -6.0f, 4.5f);
    ExpectVector3(a.Subtract(a), 0.0f, 0.0f, 0.0f);
    ExpectVector3(a, 1.0f, -2.0f, 3.5f);
    ExpectVector3(b, 0.5f, 4.0f, -1.0f);
}

TEST(Vector4Test, DefaultIsOriginPointAndCopiesAllFour) {
    Vector4 v;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.w, 1.0f);
    v.x = 1.0f;
    v.y = 2.0f;
    v.z = 3.0f;
    v.w = 4.0f;
    Vector4 copy(v);
    Vector4 assigned;
    assigned = v;
    for (const Vector4* c : {&copy, &assigned}) {
        EXPECT_EQ(c->x, 1.0f);
        EXPECT_EQ(c->y, 2.0f);
        EXPECT_EQ(c->z, 3.0f);
        EXPECT_EQ(c->w, 4.0f);
    }
}

TEST(Vector4Test, TransformMultipliesRowVectorByMatrix) {
    Matrix4 t;
    t.SetTranslation(3.0f, -4.0f, 5.0f);
    const Vector4 origin;
    const Vector4 moved = origin.Transform(t);
    EXPECT_EQ(moved.x, 3.0f);
    EXPECT_EQ(moved.y, -4.0f);
    EXPECT_EQ(moved.z, 5.0f);
    EXPECT_EQ(moved.w, 1.0f);
    EXPECT_EQ(origin.w, 1.0f);  // the source is unchanged

    // Distinct entries everywhere: out[c] = Σ v[r] · m[r][c], so a transposed product differs.
    Matrix4 m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m.m[r][c] = static_cast<float>(r * 4 + c + 1);
        }
    }
    Vector4 v;
    v.x = 1.0f;
    v.y = 2.0f;
    v.z = 3.0f;
    v.w = 4.0f;
    const Vector4 out = v.Transform(m);
    EXPECT_EQ(out.x, 1 * 1 + 2 * 5 + 3 * 9 + 4 * 13);
    EXPECT_EQ(out.y, 1 * 2 + 2 * 6 + 3 * 10 + 4 * 14);
    EXPECT_EQ(out.z, 1 * 3 + 2 * 7 + 3 * 11 + 4 * 15);
    EXPECT_EQ(out.w, 1 * 4 + 2 * 8 + 3 * 12 + 4 * 16);
}

TEST(Vector4Test, TransformKeepsWAndNeverDivides) {
    // Column 3 = (0, 0, 0, 1) keeps w = 1 whatever else the matrix holds.
    Matrix4 spin;
    spin.SetRotationZ(0.7f);
    Matrix4 shift;
    shift.SetTranslation(9.0f, 8.0f, 7.0f);
    const Matrix4 affine = spin.Multiply(shift);
    Vector4 p;
    p.x = 2.0f;
    p.y = -3.0f;
    p.z = 4.0f;
    EXPECT_EQ(p.Transform(affine).w, 1.0f);

    // A projection puts the depth into w and leaves x and y undivided.
    Matrix4 proj;
    proj.SetPerspective(0.0f, 1000.0f, 1.5707964f, 1.5707964f);
    p.z = 8.0f;
    const Vector4 q = p.Transform(proj);
    EXPECT_EQ(q.w, 8.0f);
    EXPECT_NEAR(q.x, 2.0f, 1e-6f);
    EXPECT_NEAR(q.y, -3.0f, 1e-6f);
}

TEST(Vector4Test, TransformSumsInDouble) {
    // x · 1 + y · 1 + z · (−1) = 2^24 + 1 − 2^24: 1 in double, 0 if accumulated in float.
    Matrix4 m;
    m.m[1][0] = 1.0f;
    m.m[2][0] = -1.0f;
    Vector4 v;
    v.x = kBig;
    v.y = 1.0f;
    v.z = kBig;
    v.w = 0.0f;
    EXPECT_EQ(v.Transform(m).x, 1.0f);
}

}  // namespace
