// Client pictures the X server reads itself: shared memory (MIT-SHM) put straight to the window.
//
// On X11 a window's picture lives in a memory segment shared with the X server, and a present is
// one ShmPutImage request: the server copies the pixels, nothing in our process does. The
// requests go through a connection of our own, apart from Qt's: only the program's thread reads
// its socket, so our replies never wake Qt's event reader.
//
// The server reads the segment when it handles the request, and X orders requests only within
// one connection: a grab through Qt's connection could come before our put. Each put is
// followed by a request that has a reply, and FinishReads takes it: a present waits for it (one
// round trip, about 60 µs on a local server), so the picture is drawn when it returns; an
// expose's put is only taken before the core changes the picture again. An error on our
// connection (the window gone, the server refusing the image) turns the presenter off for good,
// and the windows fall back to Qt's painting, which reads the same memory.
//
// Only windows of depth 24 with the 0x00RRGGBB TrueColor visual are put to: there the top byte
// of each pixel is padding, so the picture is opaque whatever the core left in it.
//
// Open refuses (null) when Qt is not on X11, the server has no MIT-SHM 1.2 (segments passed as
// file descriptors; a remote server has none), or its pixels are not 32-bit 0x00RRGGBB words in
// our byte order; Qt's painting then shows the pictures as before. KESTRIN_DIRECT_PRESENT=0
// refuses too, to compare the two ways. libxcb is loaded at run time, as the startup check does,
// so the program still starts where it is missing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace kestrin::qt {

class QtX11Presenter {
public:
    // A presenter on the display Qt uses, or null (see above); `reason` says why not.
    static std::unique_ptr<QtX11Presenter> Open(const char** reason);
    ~QtX11Presenter();
    QtX11Presenter(const QtX11Presenter&) = delete;
    QtX11Presenter& operator=(const QtX11Presenter&) = delete;

    // False once an error turned it off; every picture then goes through Qt.
    bool Usable() const;

    // Zeroed shared memory for a picture of `width` × `height` pixels, rows `width` apart, owned
    // by the presenter under `key` until ReleasePicture; null when it cannot be had.
    std::uint32_t* CreatePicture(const void* key, int width, int height);
    // Waits for the server to finish reading, then lets the memory go.
    void ReleasePicture(const void* key);

    // Puts the picture of `key` to the X window `window` at (0, 0), 1:1, `columns` × `rows` of it.
    // False when nothing was sent (unusable, unknown key, a window whose pixels are not ours).
    bool Put(const void* key, std::uint32_t window, int columns, int rows);
    // Fills `columns` × `rows` of the window with white (the window background before a picture).
    bool FillWhite(std::uint32_t window, int columns, int rows);
    // Returns once the server has read everything put so far.
    void FinishReads();

private:
    struct Library;
    struct Picture {
        std::uint32_t* pixels = nullptr;
        std::size_t bytes = 0;
        std::uint32_t segment = 0;
        int width = 0;
        int height = 0;
    };
    QtX11Presenter() = default;
    bool ReadyFor(std::uint32_t window);
    void Sent();
    void TakeErrors();
    void TurnOff(const char* why);

    std::unique_ptr<Library> x_;
    void* connection_ = nullptr;  // xcb_connection_t*
    std::uint32_t visual_ = 0;    // the root's 0x00RRGGBB TrueColor visual of depth 24
    std::uint32_t root_ = 0;
    std::uint32_t gc_ = 0;      // for drawables of depth 24 on root_
    std::uint32_t window_ = 0;  // the last window checked by ReadyFor
    bool windowFits_ = false;
    bool pending_ = false;  // a reply asked for after the last put, not taken yet
    unsigned pendingSequence_ = 0;
    bool usable_ = true;
    std::map<const void*, Picture> pictures_;
};

}  // namespace kestrin::qt
