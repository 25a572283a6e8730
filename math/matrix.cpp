// Matrix4: the transform builders and the product, each element computed in double and rounded
// once.
#include "math/matrix.h"

#include <cmath>

namespace {

// Stores sixteen doubles, row by row, each rounded to float once.
void Store(float (&m)[4][4], const double (&v)[4][4]) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m[r][c] = static_cast<float>(v[r][c]);
        }
    }
}

}  // namespace

Matrix4::Matrix4() {
    // Starting from identity lets callers chain products onto a fresh matrix, as TorusMesh::Build
    // does with its sweep.
    SetIdentity();
}

Matrix4::Matrix4(const Matrix4& other) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m[r][c] = other.m[r][c];
        }
    }
}

// Self-assignment is harmless: each element is simply copied onto itself.
Matrix4& Matrix4::operator=(const Matrix4& other) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m[r][c] = other.m[r][c];
        }
    }
    return *this;
}

Matrix4::~Matrix4() = default;

void Matrix4::SetIdentity() {
    const double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Store(m, v);
}

void Matrix4::SetScaling(float sx, float sy, float sz) {
    const double v[4][4] = {{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, sz, 0}, {0, 0, 0, 1}};
    Store(m, v);
}

void Matrix4::SetRotationX(float angle) {
    const double c = std::cos(static_cast<double>(angle));
    const double s = std::sin(static_cast<double>(angle));
    // Each row is the image of one axis under v × M. At a quarter turn c is about 0 and s is 1, so
    // row 1 sends +y to +z.
    const double v[4][4] = {{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}};
    Store(m, v);
}

void Matrix4::SetRotationY(float angle) {
    const double c = std::cos(static_cast<double>(angle));
    const double s = std::sin(static_cast<double>(angle));
    // The minus sign sits in row 0 here, so a quarter turn sends +z to +x and +x to −z.
    const double v[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}};
    Store(m, v);
}

void Matrix4::SetRotationZ(float angle) {
    const double c = std::cos(static_cast<double>(angle));
    const double s = std::sin(static_cast<double>(angle));
    const double v[4][4] = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Store(m, v);
}

void Matrix4::SetTranslation(float tx, float ty, float tz) {
    const double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {tx, ty, tz, 1}};
    Store(m, v);
}

void Matrix4::SetPerspective(float zNear, float zFar, float fovX, float fovY) {
    // No guard for zNear == zFar: q becomes infinite (or NaN), as IEEE arithmetic gives it.
    const double q = static_cast<double>(zFar) / (static_cast<double>(zFar) - zNear);
    // Half the field of view is used because the axis splits it: at 90° the tangent is 1, so a
    // point with x = z lands on px = 1 after the division by w.
    const double sx = 1.0 / std::tan(static_cast<double>(fovX) / 2.0);
    const double sy = 1.0 / std::tan(static_cast<double>(fovY) / 2.0);
    const double dz = -(static_cast<double>(zNear) * q);  // −0 when zNear is 0
    // The 1 in column 3 copies view z into w. With zNear 1 and zFar 101, q is 1.01, so z = 101
    // gives (101 − 1) · 1.01 = 101 and divides to depth 1, while z = 1 gives 0.
    const double v[4][4] = {{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, q, 1}, {0, 0, dz, 0}};
    Store(m, v);
}

void Matrix4::SetViewportMatrix(float x, float y, float width, float height) {
    const double hw = static_cast<double>(width) / 2.0;
    const double hh = static_cast<double>(height) / 2.0;
    // For a 320 × 240 viewport at (0, 0), (−1, 1) maps to (0, 0) and (1, −1) to (320, 240).
    const double v[4][4] = {
        {hw, 0, 0, 0},
        {0, -hh, 0, 0},  // py = +1 lands on the top row
        {0, 0, 1, 0},    // depth passes through
        {static_cast<double>(x) + hw, static_cast<double>(y) + hh, 0, 1},
    };
    Store(m, v);
}

void Matrix4::SetLookAt(const Vector3& eye, const Vector3& at, const Vector3& up) {
    // Eye and at must differ, and up must not be parallel to the view: either case leaves a zero
    // vector, which Normalize turns into NaN.
    Vector3 zAxis = at.Subtract(eye);  // viewing direction
    zAxis.Normalize();
    Vector3 xAxis;
    xAxis.Cross(up, zAxis);  // right
    xAxis.Normalize();
    Vector3 yAxis;
    yAxis.Cross(zAxis, xAxis);  // true up
    yAxis.Normalize();
    // The axes are the columns of the rotation; row 3 moves the eye to the origin.
    const double v[4][4] = {
        {xAxis.x, yAxis.x, zAxis.x, 0},
        {xAxis.y, yAxis.y, zAxis.y, 0},
        {xAxis.z, yAxis.z, zAxis.z, 0},
        {-eye.Dot(xAxis), -eye.Dot(yAxis), -eye.Dot(zAxis), 1},
    };
    Store(m, v);
}

// The product is built in a separate matrix, so assigning it back to an operand is fine.
Matrix4 Matrix4::Multiply(const Matrix4& rhs) const {
    Matrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Starting from the first product rather than 0.0 keeps the sign when all four
            // products are −0.
            double sum = static_cast<double>(m[i][0]) * rhs.m[0][j];
            for (int k = 1; k < 4; ++k) {
                sum += static_cast<double>(m[i][k]) * rhs.m[k][j];
            }
            r.m[i][j] = static_cast<float>(sum);
        }
    }
    return r;
}
