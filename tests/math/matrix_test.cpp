// Tests for Matrix4: every builder element by element, rotation directions, products.
#include "math/matrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace {

constexpr float kHalfPi = 1.5707964f;             // nearest float to π/2
constexpr float kSceneFov = 1.0471976f;           // nearest float to π/3
constexpr std::uint32_t kSqrt3Bits = 0x3fddb3d7;  // 1.7320508f, 1 / tan(kSceneFov / 2)
constexpr std::uint32_t kNegativeZeroBits = 0x80000000;
// The float nearest π/2 misses it by about 4.4e-8, so the cosine of a quarter turn comes out near
// −4.4e-8 rather than 0. This tolerance covers that residue and little more.
constexpr float kRotationTolerance = 1e-7f;

// Comparing patterns instead of values tells −0 from 0 and lets a NaN equal itself, which == on
// floats does not.
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// A matrix whose every element is NaN, so a builder that skips an element shows it.
Matrix4 Poisoned() {
    Matrix4 m;
    for (auto& row : m.m) {
        for (float& e : row) {
            e = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return m;
}

// Leaves w at its default of 1, so the translation row of a matrix takes effect on the result.
Vector4 Point(float x, float y, float z) {
    Vector4 p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

// Compares all sixteen bit patterns, so a sign of zero or a last-bit difference is caught.
void ExpectBits(const Matrix4& got, const std::uint32_t (&want)[4][4]) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Bits(got.m[r][c]), want[r][c])
                << "m[" << r << "][" << c << "] = " << got.m[r][c];
        }
    }
}

TEST(Matrix4Test, DefaultIsIdentityAndCopiesAreExact) {
    const Matrix4 id;
    Matrix4 expected = Poisoned();
    // Runs on a poisoned matrix, so the reference identity also proves that SetIdentity writes all
    // sixteen elements.
    expected.SetIdentity();
    Matrix4 source = Poisoned();
    // Two ordinary values among NaNs, placed off the diagonal and asymmetrically. The copies are
    // compared through Bits because the remaining NaNs would fail a comparison by value.
    source.m[1][2] = 7.0f;
    source.m[3][0] = -2.5f;
    const Matrix4 copy(source);
    Matrix4 assigned;
    assigned = source;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Bits(id.m[r][c]), Bits(expected.m[r][c])) << r << "," << c;
            EXPECT_EQ(Bits(copy.m[r][c]), Bits(source.m[r][c])) << r << "," << c;
            EXPECT_EQ(Bits(assigned.m[r][c]), Bits(source.m[r][c])) << r << "," << c;
        }
    }
}

// Each builder runs on a poisoned matrix and is checked in all sixteen elements. Asymmetric
// arguments make a transposed layout fail.
TEST(Matrix4Test, BuildersWriteEveryElement) {
    const std::uint32_t one = Bits(1.0f);
    const auto b = [](float f) { return Bits(f); };
    // The wanted elements are bit patterns, so a plain 0 means +0 and a stray −0 fails. The
    // near-plane case has q = 5 / (5 − 1) = 1.25 and −(1 · q) = −1.25 below it. The offset
    // viewport scales by 64 / 2 = 32 and −48 / 2 = −24, with its centre at 10 + 32 = 42 and 20 +
    // 24 = 44.
    struct Case {
        const char* name;
        std::function<void(Matrix4&)> build;
        std::uint32_t want[4][4];
    } cases[] = {
        {"identity",
         [](Matrix4& m) { m.SetIdentity(); },
         {{one, 0, 0, 0}, {0, one, 0, 0}, {0, 0, one, 0}, {0, 0, 0, one}}},
        {"scaling",
         [](Matrix4& m) { m.SetScaling(2.0f, -3.0f, 0.5f); },
         {{b(2.0f), 0, 0, 0}, {0, b(-3.0f), 0, 0}, {0, 0, b(0.5f), 0}, {0, 0, 0, one}}},
        {"translation",
         [](Matrix4& m) { m.SetTranslation(5.0f, -6.0f, 7.5f); },
         {{one, 0, 0, 0}, {0, one, 0, 0}, {0, 0, one, 0}, {b(5.0f), b(-6.0f), b(7.5f), one}}},
        // The scene's projection: √3 on the diagonal, w takes z, and −(0 · q) is a negative zero.
        {"scene perspective",
         [](Matrix4& m) { m.SetPerspective(0.0f, 1000.0f, kSceneFov, kSceneFov); },
         {{kSqrt3Bits, 0, 0, 0},
          {0, kSqrt3Bits, 0, 0},
          {0, 0, one, one},
          {0, 0, kNegativeZeroBits, 0}}},
        {"perspective with a near plane",
         [](Matrix4& m) { m.SetPerspective(1.0f, 5.0f, kHalfPi, kSceneFov); },
         {{b(static_cast<float>(1.0 / std::tan(kHalfPi / 2.0))), 0, 0, 0},
          {0, kSqrt3Bits, 0, 0},
          {0, 0, b(1.25f), one},
          {0, 0, b(-1.25f), 0}}},
        {"scene viewport",
         [](Matrix4& m) { m.SetViewportMatrix(0.0f, 0.0f, 320.0f, 240.0f); },
         {{b(160.0f), 0, 0, 0},
          {0, b(-120.0f), 0, 0},
          {0, 0, one, 0},
          {b(160.0f), b(120.0f), 0, one}}},
        {"offset viewport",
         [](Matrix4& m) { m.SetViewportMatrix(10.0f, 20.0f, 64.0f, 48.0f); },
         {{b(32.0f), 0, 0, 0}, {0, b(-24.0f), 0, 0}, {0, 0, one, 0}, {b(42.0f), b(44.0f), 0, one}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Poisoned afresh for each case, so no element can pass on a value left by the previous
        // builder.
        Matrix4 m = Poisoned();
        c.build(m);
        ExpectBits(m, c.want);
    }
}

TEST(Matrix4Test, RotationsTurnCounterClockwiseAtQuarterTurn) {
    struct Case {
        const char* name;
        // A member pointer lets one loop drive the three rotation setters.
        void (Matrix4::*build)(float);
        Vector4 in;
        Vector4 out;
    } cases[] = {
        {"Z: +x to +y", &Matrix4::SetRotationZ, Point(1, 0, 0), Point(0, 1, 0)},
        {"Z: +y to -x", &Matrix4::SetRotationZ, Point(0, 1, 0), Point(-1, 0, 0)},
        {"X: +y to +z", &Matrix4::SetRotationX, Point(0, 1, 0), Point(0, 0, 1)},
        {"X: +z to -y", &Matrix4::SetRotationX, Point(0, 0, 1), Point(0, -1, 0)},
        {"Y: +x to -z", &Matrix4::SetRotationY, Point(1, 0, 0), Point(0, 0, -1)},
        {"Y: +z to +x", &Matrix4::SetRotationY, Point(0, 0, 1), Point(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4 m = Poisoned();
        (m.*c.build)(kHalfPi);
        // The point is a row vector on the left of the matrix. Swapping the signs of the two
        // sines, as a transposed matrix would, reverses the turn and fails every case.
        const Vector4 got = c.in.Transform(m);
        EXPECT_NEAR(got.x, c.out.x, kRotationTolerance);
        EXPECT_NEAR(got.y, c.out.y, kRotationTolerance);
        EXPECT_NEAR(got.z, c.out.z, kRotationTolerance);
        // Exact, unlike the other three: a rotation's last column is (0, 0, 0, 1), so w takes no
        // rounding.
        EXPECT_EQ(got.w, 1.0f);
    }
}

TEST(Matrix4Test, ZeroRotationOverwritesPreviousContents) {
    for (void (Matrix4::*build)(float) :
         {&Matrix4::SetRotationX, &Matrix4::SetRotationY, &Matrix4::SetRotationZ}) {
        Matrix4 m;
        // Puts 3, 4 and 5 in the bottom row, so a setter that wrote only its sines and cosines
        // would leave them there and fail. At angle 0 the sine is 0 and the cosine 1, which makes
        // the expected result exactly the identity.
        m.SetTranslation(3.0f, 4.0f, 5.0f);
        (m.*build)(0.0f);
        const Matrix4 id;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(m.m[r][c], id.m[r][c]) << r << "," << c;  // −0 counts as 0
            }
        }
    }
}

TEST(Matrix4Test, ViewportMapsProjectedCornersToPixels) {
    Matrix4 vp;
    vp.SetViewportMatrix(0.0f, 0.0f, 320.0f, 240.0f);
    struct Case {
        float px, py, x, y;
    } cases[] = {{0, 0, 160, 120}, {-1, 1, 0, 0}, {1, -1, 320, 240}, {1, 1, 320, 0}};
    for (const Case& c : cases) {
        // The corner (−1, 1) gives x = −1 · 160 + 160 = 0 and y = 1 · −120 + 120 = 0, the top left
        // pixel, because y points down on the screen. All the values involved are exact in float,
        // so the results are compared with ==, and z has to pass through unchanged.
        const Vector4 got = Point(c.px, c.py, 0.25f).Transform(vp);
        EXPECT_EQ(got.x, c.x) << "(" << c.px << ", " << c.py << ")";
        EXPECT_EQ(got.y, c.y) << "(" << c.px << ", " << c.py << ")";
        EXPECT_EQ(got.z, 0.25f);
    }
}

TEST(Matrix4Test, SceneLookAtMovesWorldTenUnitsAlongZ) {
    Matrix4 m = Poisoned();
    // The eye sits on −z and looks along +z with +y up, so the camera's axes are the world's and
    // only the shift by 10 remains. Values are compared rather than bits, so a −0 from the cross
    // or dot products is accepted.
    m.SetLookAt(Vector3(0.0f, 0.0f, -10.0f), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    Matrix4 want;
    want.SetTranslation(0.0f, 0.0f, 10.0f);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(m.m[r][c], want.m[r][c]) << "m[" << r << "][" << c << "]";
        }
    }
}

TEST(Matrix4Test, LookAtPutsEyeAtOriginAndTargetOnPlusZ) {
    const Vector3 eye(3.0f, 4.0f, -5.0f);
    const Vector3 at(1.0f, -2.0f, 2.0f);
    const Vector3 up(0.0f, 1.0f, 0.0f);
    Matrix4 view;
    view.SetLookAt(eye, at, up);
    // The target differs from the eye by (−2, −6, 7), so it must land at √89, about 9.43, on the
    // view's z axis. No axis of this view lines up with the world's z, which a wrong sign or a
    // swapped row and column would otherwise survive.
    const double distance = std::sqrt(at.Subtract(eye).Dot(at.Subtract(eye)));

    const Vector4 e = Point(eye.x, eye.y, eye.z).Transform(view);
    EXPECT_NEAR(e.x, 0.0f, 1e-5f);
    EXPECT_NEAR(e.y, 0.0f, 1e-5f);
    EXPECT_NEAR(e.z, 0.0f, 1e-5f);
    const Vector4 t = Point(at.x, at.y, at.z).Transform(view);
    EXPECT_NEAR(t.x, 0.0f, 1e-5f);
    EXPECT_NEAR(t.y, 0.0f, 1e-5f);
    EXPECT_NEAR(t.z, distance, 1e-5f);
    // A point above the eye stays above it and does not drift sideways.
    const Vector4 above = Point(eye.x, eye.y + 1.0f, eye.z).Transform(view);
    // The camera pitches down, so one unit of world height counts for only √(53/89), about 0.77,
    // along its up axis; hence a bound of 0.5 rather than a value near 1.
    EXPECT_GT(above.y, 0.5f);
    EXPECT_NEAR(above.x, 0.0f, 1e-6f);
    EXPECT_EQ(above.w, 1.0f);
    // Camera right is up × forward: looking along +z with +y up, +x stays to the right.
    Matrix4 straight;
    straight.SetLookAt(Vector3(0, 0, 0), Vector3(0, 0, 1), up);
    EXPECT_GT(Point(1, 0, 1).Transform(straight).x, 0.0f);
}

TEST(Matrix4Test, MultiplyByIdentityIsExact) {
    Matrix4 a;
    a.SetLookAt(Vector3(3.0f, 4.0f, -5.0f), Vector3(1.0f, -2.0f, 2.0f), Vector3(0, 1, 0));
    Matrix4 p;
    p.SetPerspective(0.5f, 100.0f, 1.1f, 0.9f);
    // A view times a projection fills the matrix with values that are not round, so an extra
    // rounding step in Multiply would show in the last bits.
    a = a.Multiply(p);
    const Matrix4 id;
    // Identity goes on both sides because each order reads the operands' rows and columns
    // differently. Every sum holds one element times 1 plus zeros, so nothing may be rounded.
    const Matrix4 left = id.Multiply(a);
    const Matrix4 right = a.Multiply(id);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Bits(left.m[r][c]), Bits(a.m[r][c])) << r << "," << c;
            EXPECT_EQ(Bits(right.m[r][c]), Bits(a.m[r][c])) << r << "," << c;
        }
    }
}

TEST(Matrix4Test, ProductAppliesLeftOperandFirst) {
    Matrix4 shift;
    shift.SetTranslation(1.0f, 0.0f, 0.0f);
    Matrix4 turn;
    turn.SetRotationY(kHalfPi);
    // Move out to +x, then turn about Y: +x goes to −z.
    const Vector4 moved = Vector4().Transform(shift.Multiply(turn));
    // The turn leaves the residue of the inexact π/2 in x, so these two need the tolerance.
    EXPECT_NEAR(moved.x, 0.0f, kRotationTolerance);
    EXPECT_NEAR(moved.z, -1.0f, kRotationTolerance);
    // Turning first leaves the origin in place, then the shift applies.
    const Vector4 turned = Vector4().Transform(turn.Multiply(shift));
    // Exact this time: turning the origin gives zeros, and the shift then adds exactly 1.
    EXPECT_EQ(turned.x, 1.0f);
    EXPECT_EQ(turned.z, 0.0f);
    // Operands are untouched.
    EXPECT_EQ(shift.m[3][0], 1.0f);
}

TEST(Matrix4Test, MultiplySumsEachElementInDouble) {
    // Row (2^24, 1, −2^24, 0) times column (1, 1, 1, 0): 1 in double, 0 if summed in float.
    Matrix4 a;
    // The order matters. In float, 2^24 + 1 lies halfway between two neighbours and rounds back to
    // 2^24, so subtracting 2^24 afterwards loses the 1; with the two large terms side by side,
    // even a float sum would give 1.
    a.m[0][0] = 16777216.0f;
    a.m[0][1] = 1.0f;
    a.m[0][2] = -16777216.0f;
    a.m[0][3] = 0.0f;
    Matrix4 b;
    b.m[0][0] = 1.0f;
    b.m[1][0] = 1.0f;
    b.m[2][0] = 1.0f;
    b.m[3][0] = 0.0f;
    EXPECT_EQ(a.Multiply(b).m[0][0], 1.0f);
}

}  // namespace
