// Matrix4: the one transform type, sixteen floats m[row][col], with a builder for every transform.
// Row-vector convention (see math/vector.h): v × M, translation in row 3, A × B applies A first.
#pragma once

#include "math/vector.h"

class Matrix4 {
public:
    float m[4][4];

    Matrix4();  // identity
    Matrix4(const Matrix4& other);
    Matrix4& operator=(const Matrix4& other);
    virtual ~Matrix4();

    // Every builder overwrites all sixteen elements and reads none of them.
    void SetIdentity();
    void SetScaling(float sx, float sy, float sz);
    void SetRotationX(float angle);  // y' = y·c − z·s, z' = y·s + z·c
    void SetRotationY(float angle);  // x' = x·c + z·s, z' = −x·s + z·c
    void SetRotationZ(float angle);  // x' = x·c − y·s, y' = x·s + y·c
    void SetTranslation(float tx, float ty, float tz);
    // Full fields of view in radians. Output w is the view depth; z is (z − zNear)·q.
    void SetPerspective(float zNear, float zFar, float fovX, float fovY);
    // Projected (px, py) in −1..1 to pixels; +1 in py is the top row.
    void SetViewportMatrix(float x, float y, float width, float height);
    // Camera at eye looking at at; view space looks along +z with +y up.
    void SetLookAt(const Vector3& eye, const Vector3& at, const Vector3& up);

    // this × rhs, each element summed in double and rounded once; both operands unchanged.
    Matrix4 Multiply(const Matrix4& rhs) const;
};
