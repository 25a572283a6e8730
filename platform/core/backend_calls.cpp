// What a backend calls in the core (the last group of platform/backend.h): input turned into
// posted messages, and repaint requests. None of them runs a window procedure, so a backend may
// call them from inside any of its own calls.
#include <string>

#include "platform/core/state.h"

namespace kestrin::platform::core {

namespace {

// Input from the backend goes to live windows that no modal box of theirs has disabled.
bool AcceptsInput(HWND window, const char* what) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce(std::string(what) + ":dead", std::string(what) + ": no such window " +
                                                 HandleText(FromHandle(window)) +
                                                 "; input dropped");
        return false;
    }
    if (w->disabled > 0) {
        return false;  // under a modal box, as a desktop ignores clicks on the owner
    }
    return true;
}

LPARAM KeyLParam(bool alt) {
    LPARAM lParam = 1;  // repeat count
    if (alt) {
        lParam |= static_cast<LPARAM>(KF_ALTDOWN) << 16;
    }
    return lParam;
}

}  // namespace

}  // namespace kestrin::platform::core

using namespace kestrin::platform::core;

namespace kestrin::platform {

bool PostCommand(HWND window, std::uint16_t commandId) {
    if (!AcceptsInput(window, "PostCommand")) {
        return false;
    }
    return PostToQueue(window, WM_COMMAND, MAKEWPARAM(commandId, 0), 0);
}

bool PostCloseRequest(HWND window) {
    if (!AcceptsInput(window, "PostCloseRequest")) {
        return false;
    }
    return PostToQueue(window, WM_CLOSE, 0, 0);
}

bool PostKey(HWND window, UINT virtualKey, bool alt) {
    if (!AcceptsInput(window, "PostKey")) {
        return false;
    }
    UINT message = (alt || virtualKey == VK_F10) ? WM_SYSKEYDOWN : WM_KEYDOWN;
    return PostToQueue(window, message, virtualKey, KeyLParam(alt));
}

bool PostCharacter(HWND window, std::uint16_t character, bool alt) {
    if (!AcceptsInput(window, "PostCharacter")) {
        return false;
    }
    return PostToQueue(window, alt ? WM_SYSCHAR : WM_CHAR, character, KeyLParam(alt));
}

bool PostDialogCommand(HWND dialog, int id) {
    if (!AcceptsInput(dialog, "PostDialogCommand")) {
        return false;
    }
    if (!FindWindowRecord(dialog)->dialog) {
        LogOnce("PostDialogCommand:notdialog", "PostDialogCommand: the window is not a dialog");
        return false;
    }
    return PostToQueue(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

bool RequestRepaint(HWND window) {
    if (FindWindowRecord(window) == nullptr) {
        return false;
    }
    return InvalidateRect(window, nullptr, FALSE) != FALSE;
}

}  // namespace kestrin::platform
