// A Windows program that makes a renderer too large for any surface, so that the renderer shows
// its error box as when the surface cannot be made, on the real system. The Wine run reads the
// box's caption from its window. Exit status 0 when the renderer was left without a surface.
#include "platform/platform.h"
#include "render/renderer.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)showCommand;
    // 2^20 × 2^20 pixels need 2^42 bytes: refused like a failed DIB section.
    Renderer renderer(nullptr, 1 << 20, 1 << 20);
    return renderer.memoryDC == nullptr ? 0 : 1;
}
