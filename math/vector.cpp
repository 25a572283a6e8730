// Vector3 and Vector4: every formula runs in double and is rounded to float when stored.
#include "math/vector.h"

#include <cmath>

#include "math/matrix.h"

Vector3::Vector3() : x(0.0f), y(0.0f), z(0.0f) {}

Vector3::Vector3(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}

Vector3::Vector3(const Vector3& other) : x(other.x), y(other.y), z(other.z) {}

Vector3& Vector3::operator=(const Vector3& other) {
    x = other.x;
    y = other.y;
    z = other.z;
    return *this;
}

Vector3::~Vector3() = default;

void Vector3::Set(float nx, float ny, float nz) {
    x = nx;
    y = ny;
    z = nz;
}

void Vector3::Normalize() {
    const double dx = x;
    const double dy = y;
    const double dz = z;
    const double s = dx * dx + dy * dy + dz * dz;
    // No zero guard: a zero vector gives k = +inf and 0 · inf, so all three components become NaN.
    const double k = 1.0 / std::sqrt(s);
    x = static_cast<float>(dx * k);
    y = static_cast<float>(dy * k);
    z = static_cast<float>(dz * k);
}

double Vector3::Dot(const Vector3& v) const {
    return static_cast<double>(x) * v.x + static_cast<double>(y) * v.y +
           static_cast<double>(z) * v.z;
}

void Vector3::Cross(const Vector3& a, const Vector3& b) {
    // Each component is stored before the next is read, so this must not alias a or b.
    x = static_cast<float>(static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y);
    y = static_cast<float>(static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z);
    z = static_cast<float>(static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x);
}

Vector3 Vector3::Add(const Vector3& rhs) const {
    return Vector3(static_cast<float>(static_cast<double>(x) + rhs.x),
                   static_cast<float>(static_cast<double>(y) + rhs.y),
                   static_cast<float>(static_cast<double>(z) + rhs.z));
}

Vector3 Vector3::Subtract(const Vector3& rhs) const {
    return Vector3(static_cast<float>(static_cast<double>(x) - rhs.x),
                   static_cast<float>(static_cast<double>(y) - rhs.y),
                   static_cast<float>(static_cast<double>(z) - rhs.z));
}

Vector4::Vector4() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}

Vector4::Vector4(const Vector4& other) : x(other.x), y(other.y), z(other.z), w(other.w) {}

Vector4& Vector4::operator=(const Vector4& other) {
    x = other.x;
    y = other.y;
    z = other.z;
    w = other.w;
    return *this;
}

Vector4::~Vector4() = default;

Vector4 Vector4::Transform(const Matrix4& m) const {
    const double dx = x;
    const double dy = y;
    const double dz = z;
    const double dw = w;
    double out[4];
    for (int c = 0; c < 4; ++c) {
        out[c] = dx * m.m[0][c] + dy * m.m[1][c] + dz * m.m[2][c] + dw * m.m[3][c];
    }
    Vector4 r;
    r.x = static_cast<float>(out[0]);
    r.y = static_cast<float>(out[1]);
    r.z = static_cast<float>(out[2]);
    r.w = static_cast<float>(out[3]);  // no division by w here: the pipeline does that
    return r;
}
