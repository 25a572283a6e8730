// Qt keys to virtual keys, and typed text to the code page 932 characters of WM_CHAR.
#include "platform/qt/qt_input.h"

#include <QList>
#include <Qt>

#include "platform/core/cp932.h"

namespace kestrin::qt {

// Turns what Qt reports about a key press into Windows terms in two independent, stateless halves:
// the key itself becomes a virtual key code here, and the text it typed becomes code page 932
// bytes in QtTypedCharacters. Letters, digits and function keys are contiguous in both numberings,
// so an offset from the first of each range is enough; the rest goes through the switch. Only the
// key value is seen, not its modifiers, so keypad digits give the same codes as the main row. A
// key without a mapping gives 0.
UINT QtVirtualKey(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return static_cast<UINT>('A' + (qtKey - Qt::Key_A));
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        return static_cast<UINT>('0' + (qtKey - Qt::Key_0));
    }
    // F5 is four past F1 and gives 0x74; F24 ends the range at 0x87, and Qt's higher function keys
    // fall through to 0.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        return static_cast<UINT>(0x70 + (qtKey - Qt::Key_F1));
    }
    switch (qtKey) {
        case Qt::Key_Backspace:
            return 0x08;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as a key of its own, while Windows has one Tab code and leaves
        // Shift to the key state.
        case Qt::Key_Backtab:
            return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return 0x12;
        case Qt::Key_Pause:
            return 0x13;
        case Qt::Key_CapsLock:
            return 0x14;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        // Shifted digits report their symbol; the key underneath is the digit (US layout).
        case Qt::Key_Exclam:
            return '1';
        case Qt::Key_At:
            return '2';
        case Qt::Key_NumberSign:
            return '3';
        case Qt::Key_Dollar:
            return '4';
        case Qt::Key_Percent:
            return '5';
        case Qt::Key_AsciiCircum:
            return '6';
        case Qt::Key_Ampersand:
            return '7';
        // The keypad's multiply key reports this same symbol, so it comes out as '8' too.
        case Qt::Key_Asterisk:
            return '8';
        case Qt::Key_ParenLeft:
            return '9';
        case Qt::Key_ParenRight:
            return '0';
        // The punctuation keys, shifted or not.
        case Qt::Key_Semicolon:
        case Qt::Key_Colon:
            return 0xBA;
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            return 0xBB;
        case Qt::Key_Comma:
        case Qt::Key_Less:
            return 0xBC;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            return 0xBD;
        case Qt::Key_Period:
        case Qt::Key_Greater:
            return 0xBE;
        case Qt::Key_Slash:
        case Qt::Key_Question:
            return 0xBF;
        case Qt::Key_QuoteLeft:
        case Qt::Key_AsciiTilde:
            return 0xC0;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft:
            return 0xDB;
        case Qt::Key_Backslash:
        case Qt::Key_Bar:
            return 0xDC;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight:
            return 0xDD;
        case Qt::Key_Apostrophe:
        case Qt::Key_QuoteDbl:
            return 0xDE;
        default:
            return 0;
    }
}

// One character can give two bytes: "Aあ" becomes 0x41, 0x82, 0xA0. Empty text gives an empty
// string.
std::string QtTypedCharacters(const QString& text) {
    std::string bytes;
    // UCS-4 joins surrogate pairs first, so each pass sees a whole character and never half of
    // one.
    for (char32_t character : text.toUcs4()) {
        // Qt gives the Delete key the text 0x7F, whereas Windows sends no WM_CHAR for it.
        if (character == 0x7F) {
            continue;
        }
        // Control characters such as Backspace, Enter and Escape pass through here unchanged.
        if (character < 0x80) {
            bytes.push_back(static_cast<char>(character));
        } else {
            platform::cp932::Encode(character, &bytes);  // nothing for what CP932 lacks
        }
    }
    return bytes;
}

}  // namespace kestrin::qt
