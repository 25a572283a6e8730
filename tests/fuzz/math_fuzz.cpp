// Fuzz target: HslToRgb and every Matrix4 builder with fuzzer-chosen floats, NaN, infinities,
// subnormals and the float extremes included. Each input is a sequence of operations.
//
// Besides what the sanitizers catch, each operation checks what holds for any argument:
//  - HslToRgb writes exactly its three bytes, the same ones on every call, and with saturation 0
//    all three are equal;
//  - a builder writes all sixteen elements and reads none: the result is the same bits whatever
//    the matrix held before;
//  - Multiply forms its product completely before returning, so assigning it back to either
//    operand gives the same bits as a fresh target; a finite matrix times the identity, on either
//    side, is unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "math/hsl.h"
#include "math/matrix.h"
#include "math/vector.h"

namespace {

using kestrin::fuzz::Fail;
using kestrin::fuzz::FloatFromBits;
using kestrin::fuzz::FuzzInput;

constexpr int kMaxOperations = 64;

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

bool SameBits(const Matrix4& a, const Matrix4& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

bool Finite(const Matrix4& a) {
    for (const auto& row : a.m) {
        for (float v : row) {
            if (!std::isfinite(v)) {
                return false;
            }
        }
    }
    return true;
}

bool SameValues(const Matrix4& a, const Matrix4& b) {  // == per element: −0 equals +0
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!(a.m[r][c] == b.m[r][c])) {
                return false;
            }
        }
    }
    return true;
}

void Fill(Matrix4& m, std::uint32_t bits) {
    for (auto& row : m.m) {
        for (float& v : row) {
            v = FloatFromBits(bits);
        }
    }
}

Vector3 ReadVector(FuzzInput& in) {
    const float x = in.Float();
    const float y = in.Float();
    const float z = in.Float();
    return Vector3(x, y, z);
}

Matrix4 ReadRaw(FuzzInput& in) {
    Matrix4 m;
    for (auto& row : m.m) {
        for (float& v : row) {
            v = in.Float();
        }
    }
    return m;
}

void CheckHsl(FuzzInput& in) {
    const float hue = in.Float();
    const float saturation = in.Float();
    const float lightness = in.Float();
    // Guard bytes on both sides of the three HslToRgb owns.
    std::uint8_t out[5] = {0xA5, 0x11, 0x22, 0x33, 0x5A};
    HslToRgb(hue, saturation, lightness, out + 1);
    Check(out[0] == 0xA5 && out[4] == 0x5A, "HslToRgb wrote outside its three bytes");
    std::uint8_t again[3] = {0, 0, 0};
    HslToRgb(hue, saturation, lightness, again);
    Check(std::memcmp(again, out + 1, 3) == 0, "HslToRgb is not deterministic");
    if (saturation == 0.0f) {
        Check(out[1] == out[2] && out[2] == out[3], "grey is not three equal channels");
    }
}

// Runs one builder on a matrix full of NaN and on one full of a fuzzed pattern: every element is
// written and none is read, so both give the same bits.
template <typename Builder>
void CheckBuilder(FuzzInput& in, Builder build) {
    Matrix4 a;
    Matrix4 b;
    Fill(a, 0x7FC00000u);
    Fill(b, in.U32());
    build(a);
    build(b);
    Check(SameBits(a, b), "a builder's result depends on what the matrix held");
}

void CheckMultiply(FuzzInput& in) {
    const Matrix4 a = ReadRaw(in);
    const Matrix4 b = ReadRaw(in);
    const Matrix4 product = a.Multiply(b);
    Matrix4 left = a;
    left = left.Multiply(b);
    Matrix4 right = b;
    right = a.Multiply(right);
    Matrix4 square = a;
    square = square.Multiply(square);
    Check(SameBits(left, product) && SameBits(right, product),
          "Multiply assigned back to an operand differs from a fresh product");
    Check(SameBits(square, a.Multiply(a)), "squaring in place differs");
    if (Finite(a)) {
        const Matrix4 identity;
        Check(SameValues(a.Multiply(identity), a) && SameValues(identity.Multiply(a), a),
              "a finite matrix times the identity changed");
    }
    Vector4 p;
    p.x = in.Float();
    p.y = in.Float();
    p.z = in.Float();
    p.w = in.Float();
    (void)p.Transform(product);  // any point through any matrix: no trap, no UB
}

void RunOperation(FuzzInput& in) {
    switch (in.Byte() % 11) {
        case 0:
            CheckHsl(in);
            break;
        case 1: {
            const Vector3 s = ReadVector(in);
            CheckBuilder(in, [&](Matrix4& m) { m.SetScaling(s.x, s.y, s.z); });
            break;
        }
        case 2: {
            const float angle = in.Float();
            CheckBuilder(in, [&](Matrix4& m) { m.SetRotationX(angle); });
            break;
        }
        case 3: {
            const float angle = in.Float();
            CheckBuilder(in, [&](Matrix4& m) { m.SetRotationY(angle); });
            break;
        }
        case 4: {
            const float angle = in.Float();
            CheckBuilder(in, [&](Matrix4& m) { m.SetRotationZ(angle); });
            break;
        }
        case 5: {
            const Vector3 t = ReadVector(in);
            CheckBuilder(in, [&](Matrix4& m) { m.SetTranslation(t.x, t.y, t.z); });
            break;
        }
        case 6: {
            const float zNear = in.Float();
            const float zFar = in.Float();
            const float fovX = in.Float();
            const float fovY = in.Float();
            CheckBuilder(in, [&](Matrix4& m) { m.SetPerspective(zNear, zFar, fovX, fovY); });
            break;
        }
        case 7: {
            const float x = in.Float();
            const float y = in.Float();
            const float w = in.Float();
            const float h = in.Float();
            CheckBuilder(in, [&](Matrix4& m) { m.SetViewportMatrix(x, y, w, h); });
            break;
        }
        case 8: {
            const Vector3 eye = ReadVector(in);
            const Vector3 at = ReadVector(in);
            const Vector3 up = ReadVector(in);
            CheckBuilder(in, [&](Matrix4& m) { m.SetLookAt(eye, at, up); });
            break;
        }
        case 9:
            CheckBuilder(in, [](Matrix4& m) { m.SetIdentity(); });
            break;
        default:
            CheckMultiply(in);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    for (int i = 0; i < kMaxOperations && !in.Exhausted(); ++i) {
        RunOperation(in);
    }
    return 0;
}
