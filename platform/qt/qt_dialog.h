// Modal dialogs of the Qt backend, built from a dialog template, and the message box.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <string>

#include "platform/backend.h"

namespace kestrin::qt {

class QtBackend;

// Dialog units → pixels for one dialog font: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height, rounded to the nearest pixel.
struct QtDialogUnits {
    int baseX = 0;  // average width of the letters A–Z and a–z, rounded
    int baseY = 0;  // line height of the font

    static QtDialogUnits ForFont(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
};

// The font a template names at its point size. Points become pixels at 96 per inch, so a dialog
// has the same layout on every screen; a face that is not installed ("System" is a Windows font)
// falls back to the desktop's user-interface face at that size.
QFont QtDialogFont(const std::string& utf8Face, int pointSize);

// A dialog whose buttons and keys are reported to the core; it never closes by itself.
class QtDialog final : public QDialog {
public:
    QtDialog(QtBackend& backend, HWND dialog, QWidget* owner,
             const platform::NativeDialogDescription& description);

    HWND Handle() const { return dialog_; }
    const QtDialogUnits& Units() const { return units_; }
    const platform::NativeDialogDescription& Description() const { return description_; }
    // Where the template places it: relative to the owner's client area, or centred on the
    // screen without a visible owner; kept on the screen.
    void Place(QWidget* ownerClient);
    // Focus to the default button, else the first control that takes focus.
    void FocusFirstControl();

    void reject() override;  // Esc: IDCANCEL
    void accept() override;  // the default button's id

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Report(int id);

    QtBackend& backend_;
    HWND dialog_;
    platform::NativeDialogDescription description_;
    QtDialogUnits units_;
};

// A modal message box with the MB_ icon; IDOK, IDCANCEL, or 0 for button sets it cannot show.
int QtRunMessageBox(QWidget* owner, const std::string& utf8Text, const std::string& utf8Caption,
                    UINT type);

}  // namespace kestrin::qt
