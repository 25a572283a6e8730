// Vector3 and Vector4: the value classes that carry every point, direction and colour triple.
//
// Conventions, stated once for the whole system:
// - Row vectors: a point transforms as v × M, and a chain v × A × B applies A first. Translations
//   sit in row 3 of a matrix.
// - View space: the camera is at the origin looking along +z, +x to the right, +y up. The viewport
//   mapping flips y, so pixel rows grow downwards. Depth is the projected z; smaller is nearer.
// - Numbers: fields are 32-bit floats; every formula is evaluated in double precision and rounded
//   to float once, when it is stored into a field. Float-to-integer conversions truncate.
// - Angles are radians inside the math.
#pragma once

// x87 maths rounds through 80-bit registers and gives other results; 32-bit x86 builds use SSE2
// (the build adds -msse2 -mfpmath=sse).
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need SSE2 maths: compile with -msse2 -mfpmath=sse"
#endif

class Matrix4;

// A direction, normal or colour (x = red, y = green, z = blue for colours). Default (0, 0, 0).
class Vector3 {
public:
    float x;
    float y;
    float z;

    Vector3();
    Vector3(float x, float y, float z);
    Vector3(const Vector3& other);
    Vector3& operator=(const Vector3& other);
    virtual ~Vector3();

    void Set(float x, float y, float z);
    // Scales to unit length by multiplying with 1 / length; no guard for a zero vector.
    void Normalize();
    // The scalar product, handed back in double precision.
    double Dot(const Vector3& v) const;
    // Sets this vector to a × b, writing x, y, z in turn: call it on a third object.
    void Cross(const Vector3& a, const Vector3& b);
    Vector3 Add(const Vector3& rhs) const;       // this + rhs
    Vector3 Subtract(const Vector3& rhs) const;  // this − rhs
};

// A homogeneous point. Default (0, 0, 0, 1), the origin.
class Vector4 {
public:
    float x;
    float y;
    float z;
    float w;

    Vector4();
    Vector4(const Vector4& other);
    Vector4& operator=(const Vector4& other);
    virtual ~Vector4();

    // This vector as a row, times m. Never divides by w.
    Vector4 Transform(const Matrix4& m) const;
};
