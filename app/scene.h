// The demo scene: a flat-shaded cube spinning about y, x and z under a light that runs round the
// hue circle. Created with the main window, animated once per frame, destroyed with the window.
#pragma once

#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"
#include "platform/platform.h"
#include "render/renderer.h"

// Scene objects, owned here from CreateScene to DestroyScene; null outside that time or when their
// allocation failed. Only the single GUI thread touches them.
extern Renderer* g_renderer;  // render target and pipeline of the main window, 320 × 240
extern CubeMesh* g_cube;      // the mesh every frame draws
extern TorusMesh* g_torus;    // ten segments; built and kept, never drawn
// Animation angle in degrees: 0 at start, +4 per rendered frame, back to 0 on reaching 360. It
// drives the rotation and the light's hue, and outlives DestroyScene.
extern float g_angle;

// Called from WM_CREATE with the new window: makes the renderer (which may show its own error box
// and post WM_CLOSE), the cube and the torus. Nothing depends on an earlier step succeeding.
void CreateScene(HWND window);
// Called from WM_DESTROY: deletes the renderer, the cube and the torus, whichever exist, and nulls
// their pointers, so calling it again deletes nothing.
void DestroyScene();
// Called by the frame loop: clears, sets camera, projection, viewport, light and world transform,
// draws the cube, presents (which repaints the window at once) and advances g_angle. Does nothing
// without a renderer; without a cube it clears and presents an empty frame.
void RenderFrame();
