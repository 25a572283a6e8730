// Client pictures the X server reads itself (see qt_x11_present.h).
#include "platform/qt/qt_x11_present.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"

namespace kestrin::qt {

// The libxcb and libxcb-shm calls we make, loaded once per presenter.
struct QtX11Presenter::Library {
    // Handles from dlopen. The function pointers below point into these two libraries, so they are
    // good only while the handles stay open.
    void* xcb = nullptr;
    void* shm = nullptr;
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_setup_pixmap_formats) formats = nullptr;
    decltype(&xcb_setup_pixmap_formats_length) formatCount = nullptr;
    decltype(&xcb_screen_allowed_depths_iterator) depths = nullptr;
    decltype(&xcb_depth_next) nextDepth = nullptr;
    decltype(&xcb_depth_visuals) visuals = nullptr;
    decltype(&xcb_depth_visuals_length) visualCount = nullptr;
    decltype(&xcb_get_extension_data) extensionData = nullptr;
    decltype(&xcb_generate_id) generateId = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    decltype(&xcb_request_check) requestCheck = nullptr;
    decltype(&xcb_poll_for_queued_event) queuedEvent = nullptr;
    decltype(&xcb_get_input_focus) inputFocus = nullptr;
    decltype(&xcb_get_input_focus_reply) inputFocusReply = nullptr;
    decltype(&xcb_poll_for_reply) pollForReply = nullptr;
    decltype(&xcb_get_geometry) geometry = nullptr;
    decltype(&xcb_get_geometry_reply) geometryReply = nullptr;
    decltype(&xcb_get_window_attributes) attributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) attributesReply = nullptr;
    decltype(&xcb_create_gc) createGc = nullptr;
    decltype(&xcb_free_gc) freeGc = nullptr;
    decltype(&xcb_poly_fill_rectangle) fillRectangles = nullptr;
    // A data object in libxcb-shm, not a function: its address is the key by which extensionData
    // looks the extension up on a connection.
    xcb_extension_t* shmExtension = nullptr;
    decltype(&xcb_shm_query_version) shmVersion = nullptr;
    decltype(&xcb_shm_query_version_reply) shmVersionReply = nullptr;
    decltype(&xcb_shm_attach_fd_checked) attachFd = nullptr;
    decltype(&xcb_shm_detach) detach = nullptr;
    decltype(&xcb_shm_put_image) putImage = nullptr;

    // Runs when x_ is destroyed, which is after the body of the presenter's destructor has made
    // its last calls through these pointers. A handle that a failed Load left null is skipped.
    ~Library() {
        if (shm != nullptr) {
            dlclose(shm);
        }
        if (xcb != nullptr) {
            dlclose(xcb);
        }
    }

    // Function is deduced from the member passed in, so the cast takes its signature from the xcb
    // headers. Nothing compares that with the symbol behind `name`: a name paired with the wrong
    // member still compiles and loads.
    template <typename Function>
    static bool Load(void* library, const char* name, Function* function) {
        *function = reinterpret_cast<Function>(dlsym(library, name));
        return *function != nullptr;
    }

    // All or nothing: the chain stops at the first missing symbol and leaves the later pointers
    // null, so a Library whose Load returned false must not be called through. Both libraries are
    // opened before either is tested, and the destructor closes whichever one did open.
    bool Load() {
        xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        shm = dlopen("libxcb-shm.so.0", RTLD_NOW | RTLD_LOCAL);
        if (xcb == nullptr || shm == nullptr) {
            return false;
        }
        shmExtension = static_cast<xcb_extension_t*>(dlsym(shm, "xcb_shm_id"));
        return shmExtension != nullptr && Load(xcb, "xcb_connect", &connect) &&
               Load(xcb, "xcb_disconnect", &disconnect) &&
               Load(xcb, "xcb_connection_has_error", &hasError) &&
               Load(xcb, "xcb_get_setup", &getSetup) &&
               Load(xcb, "xcb_setup_roots_iterator", &roots) &&
               Load(xcb, "xcb_setup_pixmap_formats", &formats) &&
               Load(xcb, "xcb_setup_pixmap_formats_length", &formatCount) &&
               Load(xcb, "xcb_screen_allowed_depths_iterator", &depths) &&
               Load(xcb, "xcb_depth_next", &nextDepth) &&
               Load(xcb, "xcb_depth_visuals", &visuals) &&
               Load(xcb, "xcb_depth_visuals_length", &visualCount) &&
               Load(xcb, "xcb_get_extension_data", &extensionData) &&
               Load(xcb, "xcb_generate_id", &generateId) && Load(xcb, "xcb_flush", &flush) &&
               Load(xcb, "xcb_request_check", &requestCheck) &&
               Load(xcb, "xcb_poll_for_queued_event", &queuedEvent) &&
               Load(xcb, "xcb_get_input_focus", &inputFocus) &&
               Load(xcb, "xcb_get_input_focus_reply", &inputFocusReply) &&
               Load(xcb, "xcb_poll_for_reply", &pollForReply) &&
               Load(xcb, "xcb_get_geometry", &geometry) &&
               Load(xcb, "xcb_get_geometry_reply", &geometryReply) &&
               Load(xcb, "xcb_get_window_attributes", &attributes) &&
               Load(xcb, "xcb_get_window_attributes_reply", &attributesReply) &&
               Load(xcb, "xcb_create_gc", &createGc) && Load(xcb, "xcb_free_gc", &freeGc) &&
               Load(xcb, "xcb_poly_fill_rectangle", &fillRectangles) &&
               Load(shm, "xcb_shm_query_version", &shmVersion) &&
               Load(shm, "xcb_shm_query_version_reply", &shmVersionReply) &&
               Load(shm, "xcb_shm_attach_fd_checked", &attachFd) &&
               Load(shm, "xcb_shm_detach", &detach) && Load(shm, "xcb_shm_put_image", &putImage);
    }
};

namespace {

xcb_connection_t* Connection(void* connection) {
    return static_cast<xcb_connection_t*>(connection);
}

}  // namespace

// Each check that fails sets the reason and returns null. The early returns need no cleanup of
// their own: the unique_ptr destroys the half-built presenter, whose destructor disconnects if a
// connection was already stored. On success the caller's reason is left as it was.
std::unique_ptr<QtX11Presenter> QtX11Presenter::Open(const char** reason) {
    const char* ignored = nullptr;
    // Bound to the caller's pointer, or to a local when the caller passed null, so the checks
    // below can assign a reason without testing. The reasons are string literals and outlive the
    // call.
    const char*& why = reason != nullptr ? *reason : ignored;
    // Only the exact text "0" refuses; an unset variable or any other value goes on to the checks.
    if (const char* choice = std::getenv("KESTRIN_DIRECT_PRESENT");
        choice != nullptr && std::strcmp(choice, "0") == 0) {
        why = "KESTRIN_DIRECT_PRESENT=0";
        return nullptr;
    }
    std::unique_ptr<QtX11Presenter> presenter(new QtX11Presenter);
    presenter->x_ = std::make_unique<Library>();
    Library& x = *presenter->x_;
    if (!x.Load()) {
        why = "libxcb or libxcb-shm cannot be loaded";
        return nullptr;
    }
    // The display Qt's xcb plugin opened: $DISPLAY (the program never names another).
    int screenNumber = 0;
    xcb_connection_t* c = x.connect(nullptr, &screenNumber);
    // Stored before the error test because xcb_connect reports a failure as an error state on the
    // connection it returns, and that connection still has to be disconnected, which the
    // destructor does.
    presenter->connection_ = c;
    if (c == nullptr || x.hasError(c) != 0) {
        why = "cannot open a second connection to the X display";
        return nullptr;
    }
    // This reply belongs to the connection's cache and must not be freed, unlike the version reply
    // below.
    const xcb_query_extension_reply_t* extension = x.extensionData(c, x.shmExtension);
    if (extension == nullptr || extension->present == 0) {
        why = "the X server has no MIT-SHM extension";
        return nullptr;
    }
    xcb_shm_query_version_reply_t* version = x.shmVersionReply(c, x.shmVersion(c), nullptr);
    // Major and minor are compared together: 1.1 fails, 1.2 passes, and 2.0 passes on its major
    // number alone. A missing reply counts as too old.
    const bool fdPassing =
        version != nullptr && (version->major_version > 1 ||
                               (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
    if (!fdPassing) {
        why = "the X server's MIT-SHM takes no segments as file descriptors (older than 1.2)";
        return nullptr;
    }
    // Pixels as we keep them: 32-bit words in our byte order, red, green, blue in bits 23..0.
    const xcb_setup_t* setup = x.getSetup(c);
    const bool littleEndian = std::endian::native == std::endian::little;
    // The server reads the segment's bytes as they lie in memory. On a little-endian machine the
    // word 0x00RRGGBB is stored as BB GG RR 00, which is right only for a server that takes the
    // least significant byte first.
    if (setup->image_byte_order !=
        (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST)) {
        why = "the X server's image byte order is not ours";
        return nullptr;
    }
    bool wordsOf24 = false;
    const xcb_format_t* formats = x.formats(setup);
    for (int i = 0; i < x.formatCount(setup); ++i) {
        if (formats[i].depth == 24) {
            // Depth 24 says nothing about storage, since a server may pack such pixels into 3
            // bytes. With 32 bits per pixel and rows padded to 32 bits, a row of 3 pixels takes
            // exactly 12 bytes, the layout CreatePicture allocates.
            wordsOf24 = formats[i].bits_per_pixel == 32 && formats[i].scanline_pad == 32;
        }
    }
    xcb_screen_iterator_t screens = x.roots(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        --screens.rem;
        ++screens.data;
        ++screens.index;
    }
    if (!wordsOf24 || screens.rem <= 0) {
        why = "the X server keeps no 32-bit pixels of depth 24";
        return nullptr;
    }
    presenter->root_ = screens.data->root;
    for (xcb_depth_iterator_t depth = x.depths(screens.data); depth.rem > 0; x.nextDepth(&depth)) {
        if (depth.data->depth != 24) {
            continue;
        }
        const xcb_visualtype_t* visuals = x.visuals(depth.data);
        for (int i = 0; i < x.visualCount(depth.data); ++i) {
            const xcb_visualtype_t& v = visuals[i];
            // The masks are compared as well as the class, because a TrueColor visual may also
            // hold blue in the high bits, which would swap red and blue on screen.
            if (v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xFF0000 &&
                v.green_mask == 0x00FF00 && v.blue_mask == 0x0000FF) {
                presenter->visual_ = v.visual_id;
                break;
            }
        }
    }
    // Zero is the field's initial value and stands for no match found.
    if (presenter->visual_ == 0) {
        why = "the X server has no 0x00RRGGBB visual of depth 24";
        return nullptr;
    }
    return presenter;
}

// The order matters: the server's reads are finished, segments and graphics context are given
// back, the connection is closed, and only then is the memory unmapped. On a broken connection the
// requests are skipped, but the disconnect and the unmapping still happen. Pointers handed out by
// CreatePicture are dead afterwards.
QtX11Presenter::~QtX11Presenter() {
    if (x_ == nullptr || connection_ == nullptr) {
        return;
    }
    xcb_connection_t* c = Connection(connection_);
    if (x_->hasError(c) == 0) {
        FinishReads();
        for (auto& [key, picture] : pictures_) {
            x_->detach(c, picture.segment);
        }
        if (gc_ != 0) {
            x_->freeGc(c, gc_);
        }
        x_->flush(c);
    }
    x_->disconnect(c);
    for (auto& [key, picture] : pictures_) {
        munmap(picture.pixels, picture.bytes);
    }
}

bool QtX11Presenter::Usable() const {
    return usable_;
}

// One way: nothing sets usable_ back to true, and the flag lets only the first reason through to
// the log. Existing pictures stay mapped, so their pixels can still be read. `why` is copied into
// a string, so it need only live for the call.
void QtX11Presenter::TurnOff(const char* why) {
    if (usable_) {
        usable_ = false;
        platform::LogOnce("qt:direct-present",
                          std::string("presenting through Qt from now on: ") + why);
    }
}

// A key that already has a picture gets null, not the existing memory. Every failure after the
// file is created undoes the steps before it, so a null result leaves no picture behind.
std::uint32_t* QtX11Presenter::CreatePicture(const void* key, int width, int height) {
    // The put request carries sizes in 16 bits, and Put casts to that width: 65535 fits, while
    // 65536 would turn into 0.
    if (!usable_ || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
        pictures_.contains(key)) {
        return nullptr;
    }
    xcb_connection_t* c = Connection(connection_);
    Picture picture;
    picture.width = width;
    picture.height = height;
    // Widened before multiplying: the largest accepted picture, 65535 × 65535 × 4 = 17179344900
    // bytes, does not fit in 32 bits.
    picture.bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const int fd = memfd_create("kestrin-picture", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(picture.bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    // A new file reads as zeros: the picture starts black, as the core's own would.
    void* memory = mmap(nullptr, picture.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    // The id is chosen on our side without a round trip; it names a segment only once the attach
    // below succeeds.
    picture.segment = x_->generateId(c);
    // The request takes the descriptor and closes it; the server only reads the segment.
    xcb_generic_error_t* error = x_->requestCheck(c, x_->attachFd(c, picture.segment, fd, 1));
    // The checked attach waits for the server's verdict, so a refusal is seen here and costs only
    // this picture. Sent unchecked, it would surface in TakeErrors and turn the whole presenter
    // off. The descriptor is not closed on this path, since the request already took it.
    if (error != nullptr || x_->hasError(c) != 0) {
        std::free(error);
        munmap(memory, picture.bytes);
        return nullptr;
    }
    picture.pixels = static_cast<std::uint32_t*>(memory);
    // Recorded only now, so each entry in pictures_ is both mapped here and attached at the
    // server, which ReleasePicture and the destructor rely on.
    pictures_[key] = picture;
    return picture.pixels;
}

// Does not look at usable_, so pictures can still be released after the presenter has been turned
// off. An unknown key is ignored.
void QtX11Presenter::ReleasePicture(const void* key) {
    auto found = pictures_.find(key);
    if (found == pictures_.end()) {
        return;
    }
    xcb_connection_t* c = Connection(connection_);
    if (x_->hasError(c) == 0) {
        FinishReads();
        x_->detach(c, found->second.segment);
        // Sends the detach now; otherwise it would sit in the output buffer until some later
        // request flushed it.
        x_->flush(c);
    }
    munmap(found->second.pixels, found->second.bytes);
    pictures_.erase(found);
}

// Remembers the answer for one window only. Repeated calls for the same window cost nothing, while
// going from A to B and back to A asks the server again each time and, where the window fits,
// makes a new graphics context.
bool QtX11Presenter::ReadyFor(std::uint32_t window) {
    if (!usable_ || window == 0) {
        return false;
    }
    if (window == window_) {
        return windowFits_;
    }
    // A window not seen before (Qt makes a new one now and then): its pixels must be ours, and
    // it gets a graphics context of its own depth. Depth 24 is what keeps the picture opaque:
    // the core leaves the top byte of each 32-bit pixel 0x00, and at depth 24 the server reads
    // that byte as padding. A window of depth 32 (an ARGB visual) would take it as alpha and a
    // compositor would blend the picture away; such a window is left to Qt's painting, which
    // sets the byte.
    xcb_connection_t* c = Connection(connection_);
    // Set before asking, so a refusal is remembered too and an unfit window is not queried again
    // at each present.
    window_ = window;
    windowFits_ = false;
    // An error answering these two queries lands here and not in the event queue, so a vanished
    // window is merely unfit. Left to TakeErrors, it would turn the presenter off.
    xcb_generic_error_t* geometryError = nullptr;
    xcb_generic_error_t* attributesError = nullptr;
    xcb_get_geometry_reply_t* geometry =
        x_->geometryReply(c, x_->geometry(c, window), &geometryError);
    xcb_get_window_attributes_reply_t* attributes =
        x_->attributesReply(c, x_->attributes(c, window), &attributesError);
    // The root is compared because a graphics context works only with drawables of the root and
    // depth it was made for.
    const bool fits = geometry != nullptr && attributes != nullptr && geometry->depth == 24 &&
                      geometry->root == root_ && attributes->visual == visual_;
    std::free(geometry);
    std::free(attributes);
    std::free(geometryError);  // a window not (or no longer) on this display: Qt paints it
    std::free(attributesError);
    // Waiting for the two replies may also have read in errors of earlier unchecked requests; this
    // takes them off the queue.
    TakeErrors();
    if (!fits) {
        return false;
    }
    // Puts already sent with the old context are unaffected, because the server handles one
    // connection's requests in order.
    if (gc_ != 0) {
        x_->freeGc(c, gc_);
    }
    gc_ = x_->generateId(c);
    // No GraphicsExpose events: puts never ask for them, and nobody would read them.
    const std::uint32_t values[] = {0xFFFFFF, 0};
    // The values follow the order of the mask bits, lowest first: foreground, then graphics
    // exposures. The white foreground is what FillWhite paints with.
    x_->createGc(c, gc_, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    windowFits_ = true;
    return true;
}

// Keeps only the newest sequence number. That is enough: requests on one connection are handled in
// order, so the newest reply also covers the puts before it.
void QtX11Presenter::Sent() {
    xcb_connection_t* c = Connection(connection_);
    // Its reply comes once the server has handled everything sent before it.
    pendingSequence_ = x_->inputFocus(c).sequence;
    pending_ = true;
    x_->flush(c);
}

bool QtX11Presenter::Put(const void* key, std::uint32_t window, int columns, int rows) {
    auto found = pictures_.find(key);
    if (found == pictures_.end() || !ReadyFor(window)) {
        return false;
    }
    const Picture& picture = found->second;
    // The part copied must lie inside the picture, or the server would refuse the request. For a
    // 640 × 480 picture, a call for 800 × 600 puts 640 × 480.
    columns = std::min(columns, picture.width);
    rows = std::min(rows, picture.height);
    if (columns <= 0 || rows <= 0) {
        // An empty area is reported as success: there was nothing to draw, which is different from
        // a refusal.
        return true;
    }
    // The picture's full width goes along with the smaller part to copy, because the server
    // derives the row length in memory from it. No completion event is requested (the 0 after the
    // format); the reply asked for in Sent does that job.
    x_->putImage(Connection(connection_), window, gc_, static_cast<std::uint16_t>(picture.width),
                 static_cast<std::uint16_t>(picture.height), 0, 0,
                 static_cast<std::uint16_t>(columns), static_cast<std::uint16_t>(rows), 0, 0, 24,
                 XCB_IMAGE_FORMAT_Z_PIXMAP, 0, picture.segment, 0);
    Sent();
    return true;
}

bool QtX11Presenter::FillWhite(std::uint32_t window, int columns, int rows) {
    if (!ReadyFor(window)) {
        return false;
    }
    // Out-of-range sizes are clamped to what the 16-bit fields hold: -5 becomes 0 and 70000
    // becomes 65535.
    const xcb_rectangle_t area{0, 0, static_cast<std::uint16_t>(std::clamp(columns, 0, 0xFFFF)),
                               static_cast<std::uint16_t>(std::clamp(rows, 0, 0xFFFF))};
    x_->fillRectangles(Connection(connection_), window, gc_, 1, &area);
    Sent();
    return true;
}

// Returns at once when no reply is outstanding. It also returns when the connection breaks during
// the wait, and TakeErrors then turns the presenter off.
void QtX11Presenter::FinishReads() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    xcb_connection_t* c = Connection(connection_);
    xcb_get_input_focus_cookie_t cookie{pendingSequence_};
    // Nearly always there already (a frame later the server has long handled the put): one read
    // takes it, and only a reply still on its way is waited for.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (x_->pollForReply(c, pendingSequence_, &reply, &error) == 0) {
        reply = x_->inputFocusReply(c, cookie, &error);
    }
    // Only the arrival of the reply matters; its contents are not used.
    std::free(reply);
    std::free(error);
    // An error of a put reaches the socket before the later reply, so it is queued by now, and
    // Usable is up to date for the requests just waited for.
    TakeErrors();
}

// Does not block or read the socket: queuedEvent returns only what xcb has already read. That is
// why it is called right after a reply was taken.
void QtX11Presenter::TakeErrors() {
    xcb_connection_t* c = Connection(connection_);
    if (x_->hasError(c) != 0) {
        TurnOff("the second X connection broke");
        return;
    }
    // Errors of requests sent without a check arrive as events; none other are asked for.
    while (xcb_generic_event_t* event = x_->queuedEvent(c)) {
        // A response type of 0 marks an error; anything else is freed unread. The loop goes on
        // after an error so that the queue is emptied, though only the first one is logged.
        if (event->response_type == 0) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            TurnOff(("the X server refused request " + std::to_string(error->major_code) +
                     " with error " + std::to_string(error->error_code))
                        .c_str());
        }
        std::free(event);
    }
}

}  // namespace kestrin::qt
