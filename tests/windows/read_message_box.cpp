// Prints what the message boxes on the screen say, for the Wine run that checks the renderer's
// error box: for each visible dialog window, a line "caption: CAPTION", then "text: TEXT" for
// each of its static controls that holds text, all in UTF-8 whatever the code page. Line breaks
// inside a text are written as "\n". Exit status 0 when at least one box was found, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length) {
    if (length <= 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string WindowText(HWND window) {
    wchar_t text[1024];
    const int length = GetWindowTextW(window, text, 1024);
    std::string out;
    for (char c : Utf8(text, length)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

bool IsClass(HWND window, const wchar_t* name) {
    wchar_t found[64];
    return GetClassNameW(window, found, 64) > 0 && lstrcmpiW(found, name) == 0;
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
    if (IsClass(child, L"Static")) {
        const std::string text = WindowText(child);
        if (!text.empty()) {
            std::printf("text: %s\n", text.c_str());
        }
    }
    return TRUE;
}

BOOL CALLBACK PrintBox(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && IsClass(window, L"#32770")) {
        *reinterpret_cast<int*>(found) += 1;
        std::printf("caption: %s\n", WindowText(window).c_str());
        EnumChildWindows(window, PrintStatic, 0);
    }
    return TRUE;
}

}  // namespace

int main() {
    int found = 0;
    EnumWindows(PrintBox, reinterpret_cast<LPARAM>(&found));
    std::fflush(stdout);
    return found > 0 ? 0 : 1;
}
