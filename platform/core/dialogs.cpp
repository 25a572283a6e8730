// Modal boxes: DialogBoxParamA/W and EndDialog with the modal loop, and MessageBoxA/W.
//
// A dialog is a window of the core's with an inner procedure that calls the program's dialog
// procedure and falls back to default dialog handling: WM_CLOSE becomes IDCANCEL, Esc IDCANCEL and
// Enter the default button. While it is open its owner takes no input, the caller's loop does not
// run (DialogBoxParamA does not return), and the modal loop below serves every other message,
// including WM_PAINT of the owner, so the main window still repaints from its last picture.
#include <cctype>
#include <string>

#include "platform/core/state.h"

namespace kestrin::platform::core {

namespace {

constexpr std::uint32_t kIdleWaitMs = 10;  // how long an idle modal loop waits for native events

// Nominal dialog base units ("System" at 9 points): for the core's own client size only; a backend
// lays the dialog out with its own font.
constexpr int kBaseUnitX = 8;
constexpr int kBaseUnitY = 16;

bool SameClass(const std::string& a, const char* b) {
    std::string lower;
    for (char c : a) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == b;
}

NativeDialogControl::Kind KindOf(const DialogControl& c) {
    if (SameClass(c.className, "static")) {
        return (c.style & SS_TYPEMASK) == SS_ICON ? NativeDialogControl::Kind::Icon
                                                  : NativeDialogControl::Kind::Text;
    }
    if (SameClass(c.className, "button")) {
        switch (c.style & 0x0F) {
            case BS_PUSHBUTTON:
                return NativeDialogControl::Kind::PushButton;
            case BS_DEFPUSHBUTTON:
                return NativeDialogControl::Kind::DefaultPushButton;
            default:
                break;
        }
    }
    return NativeDialogControl::Kind::Other;
}

NativeDialogDescription Describe(unsigned id, const DialogTemplate& t) {
    NativeDialogDescription d;
    d.templateId = id;
    d.caption = Cp932ToUtf8(t.caption);
    d.style = t.style;
    d.x = t.x;
    d.y = t.y;
    d.width = t.width;
    d.height = t.height;
    d.fontName = Cp932ToUtf8(t.fontName);
    d.fontPointSize = t.fontPointSize;
    bool haveDefault = false;
    for (const DialogControl& c : t.controls) {
        NativeDialogControl n;
        n.kind = KindOf(c);
        n.className = c.className;
        n.style = c.style;
        n.id = c.id;
        n.text = Cp932ToUtf8(c.text);
        if (n.kind == NativeDialogControl::Kind::Icon && c.iconGroup != 0) {
            if (const IconGroup* g = ModuleResources().FindIconGroup(c.iconGroup)) {
                n.icon = *g;
            } else {
                LogOnce("DialogBoxParamA:icon:" + std::to_string(c.iconGroup),
                        "DialogBoxParamA: icon group " + std::to_string(c.iconGroup) +
                            " of the dialog is not among the resources");
            }
        }
        n.x = c.x;
        n.y = c.y;
        n.width = c.width;
        n.height = c.height;
        if (n.kind == NativeDialogControl::Kind::DefaultPushButton && !haveDefault) {
            d.defaultButtonId = c.id;
            haveDefault = true;
        }
        d.controls.push_back(std::move(n));
    }
    return d;
}

LRESULT CALLBACK DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* w = FindWindowRecord(dialog);
    if (w == nullptr || !w->dialog) {
        return 0;
    }
    DLGPROC procedure = w->dialog->procedure;
    INT_PTR handled = procedure(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG || handled || FindWindowRecord(dialog) == nullptr) {
        return handled;  // nothing to add, or the procedure destroyed the dialog
    }
    switch (message) {
        case WM_CLOSE:
            // The close button or Alt+F4 on a dialog cancels it; nothing is destroyed here.
            PostToQueue(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case WM_COMMAND:
            return 0;  // a command the dialog procedure does not handle changes nothing
        default:
            return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

// Esc and Enter in a dialog press its cancel and default buttons. True when it did.
bool HandleDialogKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN) {
        return false;
    }
    WindowRecord* w = FindWindowRecord(msg.hwnd);
    if (w == nullptr || !w->dialog) {
        return false;
    }
    int id = 0;
    if (msg.wParam == VK_ESCAPE) {
        id = IDCANCEL;
    } else if (msg.wParam == VK_RETURN) {
        id = w->dialog->defaultButtonId;
    } else {
        return false;
    }
    SendMessageA(msg.hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
    return true;
}

void Enable(HWND owner) {
    if (WindowRecord* o = FindWindowRecord(owner); o != nullptr && o->disabled > 0) {
        --o->disabled;
    }
}

void Disable(HWND owner) {
    if (WindowRecord* o = FindWindowRecord(owner)) {
        ++o->disabled;
    }
}

}  // namespace

}  // namespace kestrin::platform::core

using namespace kestrin::platform;
using namespace kestrin::platform::core;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM initParam) {
    if (owner != nullptr && FindWindowRecord(owner) == nullptr) {
        LogOnce("DialogBoxParamA:owner", "DialogBoxParamA: the owner window is not alive");
        return 0;
    }
    if (!IsModuleInstance(instance) || procedure == nullptr) {
        LogOnce("DialogBoxParamA:args",
                "DialogBoxParamA: not the module instance, or no procedure");
        return -1;
    }
    unsigned id = ResourceNumber(templateName);
    const DialogTemplate* t = id == 0 ? nullptr : ModuleResources().FindDialog(id);
    if (t == nullptr) {
        LogOnce("DialogBoxParamA:missing:" + std::to_string(id),
                "DialogBoxParamA: dialog " + std::to_string(id) + " is not among the resources");
        return -1;
    }
    NativeDialogDescription description = Describe(id, *t);

    State& s = Core();
    HWND dialog = ToHandle<HWND>(NewHandle(HandleKind::Window));
    if (dialog == nullptr) {
        return -1;
    }
    WindowRecord record;
    record.handle = dialog;
    record.created = ++s.windowsCreated;
    record.className = "#32770";  // the dialog class, by its customary name
    record.procedure = DialogWindowProc;
    record.instance = instance;
    record.owner = owner;
    record.style = t->style;
    record.exStyle = t->exStyle;
    record.title = t->caption;
    record.clientWidth = t->width * kBaseUnitX / 4;
    record.clientHeight = t->height * kBaseUnitY / 8;
    record.dialog = std::make_unique<DialogState>();
    record.dialog->procedure = procedure;
    record.dialog->templateId = id;
    record.dialog->defaultButtonId = description.defaultButtonId;
    s.windows.emplace(FromHandle(dialog), std::move(record));
    Disable(owner);

    SendMessageA(dialog, WM_INITDIALOG, 0, initParam);

    WindowRecord* w = FindWindowRecord(dialog);
    if (w != nullptr && !w->dialog->ended) {
        w->visible = true;
        if (ActiveBackend().OpenDialog(dialog, owner, description)) {
            if ((w = FindWindowRecord(dialog)) != nullptr) {
                w->dialog->nativeOpen = true;
            }
        } else {
            LogOnce("DialogBoxParamA:native", "DialogBoxParamA: the backend could not show it");
            if (IsWindow(dialog)) {
                DestroyWindow(dialog);
            }
            Enable(owner);
            return -1;
        }
    }

    // The modal loop: one message at a time until EndDialog, or until the dialog is gone.
    while ((w = FindWindowRecord(dialog)) != nullptr && !w->dialog->ended) {
        ActiveBackend().PumpEvents();
        MSG msg;
        if (!TakeMessage(&msg, nullptr, 0, 0, true)) {
            ActiveBackend().WaitEvents(kIdleWaitMs);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Quitting ends the box too; the quit stays for the caller's loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            if ((w = FindWindowRecord(dialog)) != nullptr) {
                w->dialog->ended = true;
                w->dialog->result = 0;
            }
            break;
        }
        if (!HandleDialogKey(msg)) {
            DispatchMessageA(&msg);
        }
    }

    INT_PTR result = 0;  // a dialog destroyed with its owner ends with 0
    if ((w = FindWindowRecord(dialog)) != nullptr) {
        result = w->dialog->result;
        DestroyWindow(dialog);
    }
    Enable(owner);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    WindowRecord* w = FindWindowRecord(dialog);
    if (w == nullptr || !w->dialog) {
        LogOnce("EndDialog:notdialog",
                "EndDialog: " + HandleText(FromHandle(dialog)) + " is not an open modal dialog");
        return FALSE;
    }
    w->dialog->ended = true;
    w->dialog->result = result;
    return TRUE;
}

namespace {

// MessageBoxA and MessageBoxW: the box with its texts in UTF-8.
int ShowBox(const char* call, HWND owner, const std::string& utf8Text,
            const std::string& utf8Caption, UINT type) {
    if (owner != nullptr && FindWindowRecord(owner) == nullptr) {
        LogOnce(std::string(call) + ":owner",
                std::string(call) + ": the owner window is not alive");
        return 0;
    }
    Disable(owner);
    int answer = ActiveBackend().ShowMessageBox(owner, utf8Text, utf8Caption, type);
    Enable(owner);
    return answer;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return ShowBox("MessageBoxA", owner, Cp932ToUtf8(text == nullptr ? "" : text),
                   caption == nullptr ? "Error" : Cp932ToUtf8(caption), type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return ShowBox("MessageBoxW", owner, Utf16ToUtf8(text == nullptr ? u"" : text),
                   caption == nullptr ? "Error" : Utf16ToUtf8(caption), type);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM initParam) {
    if (IS_INTRESOURCE(templateName)) {
        return DialogBoxParamA(instance, reinterpret_cast<LPCSTR>(templateName), owner, procedure,
                               initParam);
    }
    // Templates are found by number, so a name in text is "#number": ASCII or no template.
    std::string name;
    for (LPCWSTR c = templateName; *c != 0; ++c) {
        if (*c > 0x7F) {
            LogOnce("DialogBoxParamW:name", "DialogBoxParamW: no dialog has a name like that");
            return -1;
        }
        name.push_back(static_cast<char>(*c));
    }
    return DialogBoxParamA(instance, name.c_str(), owner, procedure, initParam);
}
