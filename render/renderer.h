// Renderer: the software renderer's one object — surface, depth and span buffers, pipeline state,
// the draw pipeline and its three rasterizers.
//
// Pixels are 32-bit 0x00RRGGBB (bytes in memory: blue, green, red, top byte), rows top-down, pixel
// (x, y) at index y × width + x. depthBuffer holds one float per pixel, the projected z (not
// divided by w); smaller is nearer and 10000 means empty. Only this object's render-target file
// talks to the platform layer; the pipeline and rasterizers write only into the memory the object
// owns.
//
// Without a surface (memoryDC null: creation failed, or DestroySurface ran) Clear and every
// drawing operation do nothing; DrawPrimitives still rebuilds worldView. Triangles whose screen
// coordinates are not finite or do not fit an int (vertices at or behind the eye) are skipped.
#pragma once

#include <cstdint>

#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/vertex.h"
#include "platform/platform.h"

enum DrawMode : std::int32_t {
    Wireframe = 0,  // black triangle edges
    Flat = 2,       // one lit colour per triangle, optional alpha or additive blending
    Gouraud = 3,    // per-vertex lighting interpolated across the triangle
};

class Renderer {
public:
    HWND hwnd;
    std::int32_t width;
    std::int32_t height;  // also the number of rows in every span buffer
    BITMAPINFO bitmapInfo;
    HDC memoryDC;  // holds the DIB section and the font; null without surface
    HGDIOBJ oldBitmap;
    std::uint32_t* pixels;  // the DIB section's bits
    HFONT font;             // made and selected by SetupFont; nothing draws text with it
    HGDIOBJ oldFont;
    std::int32_t* spanLeftX;
    std::int32_t* spanRightX;
    float* depthBuffer;
    float* spanLeftZ;
    float* spanRightZ;
    float* spanLeftR;
    float* spanRightR;
    float* spanLeftG;
    float* spanRightG;
    float* spanLeftB;
    float* spanRightB;

    Matrix4 worldView;  // world × view, rebuilt by every DrawPrimitives
    Matrix4 world;
    Matrix4 view;
    Matrix4 projection;
    Matrix4 viewport;  // set by SetViewport
    Vector3 viewDir;   // (0, 0, 1)
    Vector3 lightDir;  // (1, −1, 1) normalized
    Vector3 ambient;   // (0.2, 0.2, 0.2); x red, y green, z blue
    Vector3 diffuse;   // (0.8, 0.8, 0.8)

    // Makes the surface at once; on failure shows the error box, posts WM_CLOSE to hwnd and leaves
    // a complete renderer without surface (memoryDC null).
    Renderer(HWND hwnd, std::int32_t width, std::int32_t height);
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    virtual ~Renderer();  // DestroySurface()

    // 1 when the surface, arrays and font were made; 0 when one exists (nothing changes) or none
    // could be made: the DIB section, memory DC or an array's memory failed, or width or height
    // is negative or too large. A failure leaves nothing behind.
    int CreateSurface();
    void DestroySurface();  // releases all CreateSurface made; harmless when called again
    void SetupFont();
    // colour is 0x00BBGGRR (a GDI colour reference). Fills pixels and depth (10000). Always 1.
    int Clear(std::uint32_t colour);
    // Counts the frame for the "FPS:%3d" title when showFps is nonzero, then repaints at once.
    int Present(int showFps);

    void SetViewport(float x, float y, float width, float height);
    // Transforms a private copy of the vertices and hands it to the rasterizer of mode; the
    // caller's arrays are only read. Unknown modes transform and draw nothing.
    void DrawPrimitives(const Vertex* vertices, std::int32_t vertexCount,
                        const std::int32_t* indices, std::int32_t primitiveCount, std::int32_t mode,
                        std::int32_t additive, std::int32_t alpha);
    Vector3 FaceNormal(Vector4 a, Vector4 b, Vector4 c);  // unit normal of (b − a) × (c − a)

    void DrawWireframe(const Vertex* vertices, const std::int32_t* indices,
                       std::int32_t primitiveCount);
    void DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                  std::uint32_t colour);
    void PutPixel(std::int32_t x, std::int32_t y, std::uint32_t colour);

    void DrawFlat(const Vertex* vertices, const std::int32_t* indices, std::int32_t primitiveCount,
                  std::int32_t additive, std::int32_t alpha);
    void ScanEdge(Vector4 start, Vector4 end);
    void BlendPixel(std::int32_t x, std::int32_t y, std::uint32_t colour, std::int32_t alpha);
    void AddPixel(std::int32_t x, std::int32_t y, std::uint32_t colour, std::int32_t alpha);

    void DrawGouraud(const Vertex* vertices, const std::int32_t* indices,
                     std::int32_t primitiveCount);
    void ScanEdgeGouraud(Vertex start, Vertex end);
};

// How many DrawPrimitives calls of this thread drew nothing because the memory for their working
// copy could not be had. DrawPrimitives returns nothing; a program that must not keep a picture
// missing a draw compares this before and after drawing it.
std::uint64_t DrawCallsSkippedForMemory();
