// The browser backend: the program's one window as a page, built with Emscripten.
//
// What it implements: the client picture on a canvas, the title as the page title (and on the
// page's own caption bar), the class menu as an HTML menu bar with its mnemonics (Alt+F, Alt+H,
// the mouse, the arrow keys), keys and typed characters as key and character messages, the modal
// dialog as an HTML dialog laid out from its template, the message box, the clock from
// performance.now() and a 1 ms sleep. Sleep and the modal waits return to the browser through
// Asyncify, so the program's own loop runs unchanged while the page stays responsive.
//
// The DOM side lives in web_library.js; this file turns the core's descriptions into JSON for it
// and its queued input back into the core's messages. What it cannot do: more than one top-level
// window (a page shows one; a second CreateWindowExA fails), and closing the browser tab is not a
// close request (the page just goes away).
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "platform/backend.h"
#include "platform/core/cp932.h"

// web_library.js. Handles travel as 32-bit integers (wasm32 pointers and tokens).
extern "C" {
int kestrin_web_start();
void kestrin_web_create_window(int window, const char* json);
void kestrin_web_destroy_window(int window);
void kestrin_web_show_window(int window, int visible);
void kestrin_web_set_title(int window, const char* utf8);
void kestrin_web_present(int window, const std::uint32_t* pixels, int width, int height, int stride,
                         double workMs);
int kestrin_web_next_event(int* fields);  // fields[0..3]: kind, window, value, flag
void kestrin_web_open_dialog(int dialog, const char* json);
void kestrin_web_close_dialog(int dialog);
double kestrin_web_now();
// These three suspend the program (Asyncify) until the browser wakes it.
void kestrin_web_sleep(double milliseconds);
void kestrin_web_wait(double milliseconds);
int kestrin_web_message_box(const char* json);
}

namespace kestrin::web {

namespace {

using platform::IconGroup;
using platform::IconImage;
using platform::NativeDialogControl;
using platform::NativeDialogDescription;
using platform::NativeMenuEntry;
using platform::NativeWindowDescription;

// What web_library.js queues, in fields[0].
enum EventKind {
    kCommand = 1,        // value: menu command id
    kClose = 2,          // the caption bar's close button
    kKey = 3,            // value: virtual key, flag: Alt held
    kCharacter = 4,      // value: Unicode code point, flag: Alt held
    kDialogCommand = 5,  // value: button id (IDCANCEL for Esc and the close button)
    kRepaint = 6,
};

int Token(HWND window) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(window));
}

HWND Window(int token) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(token)));
}

void AppendJsonString(std::string* out, const std::string& utf8) {
    *out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                *out += "\\\"";
                break;
            case '\\':
                *out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    *out += escape;
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
    *out += '"';
}

void AppendMenu(std::string* out, const std::vector<NativeMenuEntry>& entries) {
    *out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const NativeMenuEntry& e = entries[i];
        if (i > 0) {
            *out += ',';
        }
        *out += "{\"text\":";
        AppendJsonString(out, e.text);
        *out += ",\"command\":" + std::to_string(e.commandId);
        if (e.popup) {
            *out += ",\"entries\":";
            AppendMenu(out, e.entries);
        }
        *out += '}';
    }
    *out += ']';
}

// The image of a group to show at `size` pixels: that size at the greatest depth, else the
// nearest larger one, else the largest. Null for an empty group.
const IconImage* PickIcon(const IconGroup& group, int size) {
    const IconImage* best = nullptr;
    auto better = [size](const IconImage& a, const IconImage& b) {
        bool aFits = a.width >= size;
        bool bFits = b.width >= size;
        if (aFits != bFits) {
            return aFits;
        }
        if (a.width != b.width) {
            return aFits ? a.width < b.width : a.width > b.width;
        }
        return a.bitDepth > b.bitDepth;
    };
    for (const IconImage& image : group.images) {
        if (image.width > 0 && image.height > 0 &&
            image.pixels.size() == static_cast<std::size_t>(image.width) * image.height &&
            (best == nullptr || better(image, *best))) {
            best = &image;
        }
    }
    return best;
}

// An icon image as a JSON object with its pixels (0xAARRGGBB, top-down) as an array of numbers.
void AppendIcon(std::string* out, const IconImage* image) {
    if (image == nullptr) {
        *out += "null";
        return;
    }
    *out += "{\"width\":" + std::to_string(image->width) +
            ",\"height\":" + std::to_string(image->height) + ",\"pixels\":[";
    for (std::size_t i = 0; i < image->pixels.size(); ++i) {
        if (i > 0) {
            *out += ',';
        }
        *out += std::to_string(image->pixels[i]);
    }
    *out += "]}";
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

const char* KindName(NativeDialogControl::Kind kind) {
    switch (kind) {
        case NativeDialogControl::Kind::Text:
            return "text";
        case NativeDialogControl::Kind::Icon:
            return "icon";
        case NativeDialogControl::Kind::PushButton:
            return "button";
        case NativeDialogControl::Kind::DefaultPushButton:
            return "default-button";
        case NativeDialogControl::Kind::Other:
            break;
    }
    return "other";
}

// A message box for the page: its texts, its buttons in order with the answer of each, the answer
// of Esc and the close button (cancel where there is a Cancel button, else the first button), and
// its icon's name (null for none). Types the layer does not name are shown as the desktop does.
std::string MessageBoxJson(const std::string& text, const std::string& caption, UINT type) {
    constexpr UINT kAbortRetryIgnore = 2, kYesNoCancel = 3, kRetryCancel = 5;
    constexpr int kIgnore = 5;
    struct Button {
        const char* text;
        int id;
    };
    static const Button kOk[] = {{"OK", IDOK}};
    static const Button kOkCancel[] = {{"OK", IDOK}, {"キャンセル", IDCANCEL}};
    static const Button kAbortRetryIgnoreButtons[] = {
        {"中止", IDABORT}, {"再試行", IDRETRY}, {"無視", kIgnore}};
    static const Button kYesNoCancelButtons[] = {
        {"はい", IDYES}, {"いいえ", IDNO}, {"キャンセル", IDCANCEL}};
    static const Button kYesNo[] = {{"はい", IDYES}, {"いいえ", IDNO}};
    static const Button kRetryCancelButtons[] = {{"再試行", IDRETRY}, {"キャンセル", IDCANCEL}};
    const Button* begin = std::begin(kOk);
    const Button* end = std::end(kOk);
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            begin = std::begin(kOkCancel), end = std::end(kOkCancel);
            break;
        case kAbortRetryIgnore:
            begin = std::begin(kAbortRetryIgnoreButtons), end = std::end(kAbortRetryIgnoreButtons);
            break;
        case kYesNoCancel:
            begin = std::begin(kYesNoCancelButtons), end = std::end(kYesNoCancelButtons);
            break;
        case MB_YESNO:
            begin = std::begin(kYesNo), end = std::end(kYesNo);
            break;
        case kRetryCancel:
            begin = std::begin(kRetryCancelButtons), end = std::end(kRetryCancelButtons);
            break;
        default:
            break;
    }
    int cancel = begin->id;
    std::string out = "{\"text\":";
    AppendJsonString(&out, text);
    out += ",\"caption\":";
    AppendJsonString(&out, caption);
    out += ",\"buttons\":[";
    for (const Button* b = begin; b != end; ++b) {
        if (b != begin) {
            out += ',';
        }
        out += "{\"text\":";
        AppendJsonString(&out, b->text);
        out += ",\"id\":" + std::to_string(b->id) + '}';
        if (b->id == IDCANCEL) {
            cancel = IDCANCEL;
        }
    }
    out += "],\"cancel\":" + std::to_string(cancel) + ",\"icon\":";
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            out += "\"error\"";
            break;
        case MB_ICONQUESTION:
            out += "\"question\"";
            break;
        case MB_ICONWARNING:
            out += "\"warning\"";
            break;
        case MB_ICONINFORMATION:
            out += "\"information\"";
            break;
        default:
            out += "null";
    }
    out += '}';
    return out;
}

std::string DialogJson(const NativeDialogDescription& d) {
    std::string out = "{\"caption\":";
    AppendJsonString(&out, d.caption);
    out += ",\"x\":" + std::to_string(d.x) + ",\"y\":" + std::to_string(d.y) +
           ",\"width\":" + std::to_string(d.width) + ",\"height\":" + std::to_string(d.height) +
           ",\"closeButton\":" + JsonBool((d.style & WS_SYSMENU) != 0) +
           ",\"fontPoints\":" + std::to_string(d.fontPointSize) +
           ",\"defaultButton\":" + std::to_string(d.defaultButtonId) +
           ",\"cancel\":" + std::to_string(IDCANCEL) + ",\"fontName\":";
    AppendJsonString(&out, d.fontName);
    out += ",\"controls\":[";
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        const NativeDialogControl& c = d.controls[i];
        if (i > 0) {
            out += ',';
        }
        out += "{\"kind\":\"";
        out += KindName(c.kind);
        // '&' marks a mnemonic in a text unless the control says SS_NOPREFIX.
        out += "\",\"id\":" + std::to_string(c.id) +
               ",\"mnemonics\":" + JsonBool((c.style & SS_NOPREFIX) == 0) +
               ",\"x\":" + std::to_string(c.x) + ",\"y\":" + std::to_string(c.y) +
               ",\"width\":" + std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) +
               ",\"text\":";
        AppendJsonString(&out, c.text);
        out += ",\"icon\":";
        AppendIcon(&out,
                   c.kind == NativeDialogControl::Kind::Icon ? PickIcon(c.icon, 32) : nullptr);
        out += '}';
    }
    out += "]}";
    return out;
}

class WebBackend final : public platform::Backend {
public:
    bool Start(std::string* error) override {
        if (!kestrin_web_start()) {
            *error = "the page has no element with id \"kestrin\" to show the program in";
            return false;
        }
        return true;
    }

    bool CreateNativeWindow(HWND window, const NativeWindowDescription& d) override {
        if (window_ != nullptr) {
            platform::LogOnce("web:second-window",
                              "a page shows one window at a time; "
                              "CreateWindowExA of another one fails");
            return false;
        }
        window_ = window;
        std::string json = "{\"title\":";
        AppendJsonString(&json, d.title);
        json += ",\"closeButton\":" + JsonBool((d.style & WS_SYSMENU) != 0) +
                ",\"width\":" + std::to_string(d.clientWidth) +
                ",\"height\":" + std::to_string(d.clientHeight) + ",\"menu\":";
        AppendMenu(&json, d.menu);
        json += ",\"icon\":";
        AppendIcon(&json, PickIcon(d.smallIcon.images.empty() ? d.icon : d.smallIcon, 16));
        json += ",\"pageIcon\":";
        AppendIcon(&json, PickIcon(d.icon, 32));
        json += '}';
        kestrin_web_create_window(Token(window), json.c_str());
        return true;
    }

    void DestroyNativeWindow(HWND window) override {
        if (window == window_) {
            kestrin_web_destroy_window(Token(window));
            window_ = nullptr;
        }
    }

    void ShowNativeWindow(HWND window, bool visible) override {
        if (window == window_) {
            kestrin_web_show_window(Token(window), visible ? 1 : 0);
        }
    }

    void SetNativeTitle(HWND window, const std::string& utf8Title) override {
        if (window == window_) {
            kestrin_web_set_title(Token(window), utf8Title.c_str());
        }
    }

    void PresentClient(HWND window, const std::uint32_t* pixels, int width, int height,
                       int stride) override {
        if (window != window_) {
            return;
        }
        // The program's work since it last woke from a sleep: the frame that ends in this paint.
        double workMs = awake_ ? kestrin_web_now() - wokeAt_ : -1.0;
        awake_ = false;
        kestrin_web_present(Token(window), pixels, width, height, stride, workMs);
    }

    void PumpEvents() override {
        int fields[4];
        while (kestrin_web_next_event(fields)) {
            HWND target = Window(fields[1]);
            bool alt = fields[3] != 0;
            switch (fields[0]) {
                case kCommand:
                    platform::PostCommand(target, static_cast<std::uint16_t>(fields[2]));
                    break;
                case kClose:
                    platform::PostCloseRequest(target);
                    break;
                case kKey:
                    platform::PostKey(target, static_cast<UINT>(fields[2]), alt);
                    break;
                case kCharacter: {
                    // Each byte of the character's CP932 form, as an ANSI window receives them.
                    std::string bytes;
                    if (platform::cp932::Encode(static_cast<char32_t>(fields[2]), &bytes)) {
                        for (unsigned char b : bytes) {
                            platform::PostCharacter(target, b, alt);
                        }
                    }
                    break;
                }
                case kDialogCommand:
                    platform::PostDialogCommand(target, fields[2]);
                    break;
                case kRepaint:
                    platform::RequestRepaint(target);
                    break;
                default:
                    break;
            }
        }
    }

    void WaitEvents(std::uint32_t milliseconds) override {
        kestrin_web_wait(static_cast<double>(milliseconds));
        Woke();
    }

    bool OpenDialog(HWND dialog, HWND owner, const NativeDialogDescription& d) override {
        (void)owner;  // the page's one window owns every dialog
        kestrin_web_open_dialog(Token(dialog), DialogJson(d).c_str());
        return true;
    }

    void CloseDialog(HWND dialog) override { kestrin_web_close_dialog(Token(dialog)); }

    int ShowMessageBox(HWND owner, const std::string& utf8Text, const std::string& utf8Caption,
                       UINT type) override {
        (void)owner;
        int answer = kestrin_web_message_box(MessageBoxJson(utf8Text, utf8Caption, type).c_str());
        Woke();
        return answer;
    }

    std::uint32_t Milliseconds() override {
        // performance.now() is monotonic and starts near 0 with the page; the count wraps like
        // the desktop's after 2^32 ms.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(kestrin_web_now()));
    }

    void SleepMilliseconds(std::uint32_t milliseconds) override {
        kestrin_web_sleep(static_cast<double>(milliseconds));
        Woke();
    }

private:
    void Woke() {
        awake_ = true;
        wokeAt_ = kestrin_web_now();
    }

    HWND window_ = nullptr;
    bool awake_ = false;
    double wokeAt_ = 0.0;
};

}  // namespace

}  // namespace kestrin::web

namespace kestrin::platform {

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<web::WebBackend>();
}

}  // namespace kestrin::platform
