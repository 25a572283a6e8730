// The client picture's life: made with the native window, changed only after the backend has been
// told, presented as a whole.
#include "platform/core/client_picture.h"

#include "platform/core/state.h"

namespace kestrin::platform::core {

void AllocateClientPicture(WindowRecord& window) {
    if (window.clientWidth <= 0 || window.clientHeight <= 0) {
        return;
    }
    window.picture =
        ActiveBackend().ClientPictureMemory(window.handle, window.clientWidth, window.clientHeight);
    if (window.picture == nullptr) {
        // The cast comes first so the product is taken in size_t rather than int; a 640 × 480
        // client area gives 307200 pixels.
        window.ownPicture.assign(static_cast<std::size_t>(window.clientWidth) * window.clientHeight,
                                 0);
        // This points into ownPicture's own storage, so resizing or reassigning ownPicture later
        // would leave picture dangling.
        window.picture = window.ownPicture.data();
    }
}

std::uint32_t* ClientPicturePixels(HWND window) {
    WindowRecord* w = FindWindowRecord(window);
    return w == nullptr ? nullptr : w->picture;
}

std::uint32_t* BeginClientPictureChange(HWND window) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->picture == nullptr) {
        return nullptr;
    }
    // Must come before the caller's first write. BitBlt ignores the returned pointer and writes
    // through the one it already took from ClientPicturePixels, which works because this call
    // leaves picture unchanged.
    ActiveBackend().BeginClientChange(window);
    return w->picture;
}

void PresentClientPicture(HWND window) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->dialog) {
        return;
    }
    // The last argument is the row step in pixels, equal to the width because rows have no
    // padding.
    ActiveBackend().PresentClient(window, w->picture, w->clientWidth, w->clientHeight,
                                  w->clientWidth);
}

}  // namespace kestrin::platform::core
