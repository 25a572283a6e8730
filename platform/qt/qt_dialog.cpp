// Dialog templates as QDialogs laid out in dialog units, and the QMessageBox behind MessageBoxA.
#include "platform/qt/qt_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdint>

#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_window.h"

namespace kestrin::qt {

namespace {

constexpr int kIconSize = 32;  // a static icon control shows the icon at the system icon size

// a × b / c rounded half away from zero, in 64 bits so nothing overflows.
int ScaleRounded(int a, int b, int c) {
    if (c == 0) {
        return 0;
    }
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = c / 2;
    const std::int64_t rounded = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(std::clamp<std::int64_t>(rounded, INT32_MIN, INT32_MAX));
}

// A static control's text without its '&' mnemonics ("&&" is a literal '&'): QLabel shows only
// what it is given and underlines nothing.
QString StaticText(const std::string& utf8, bool noPrefix) {
    const QString text = QtText(utf8);
    if (noPrefix) {
        return text;
    }
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;  // the character after '&' stays, including a second '&'
        } else if (text[i] == u'&') {
            continue;
        }
        plain.append(text[i]);
    }
    return plain;
}

// Keeps a rectangle of this size on the screen's available area.
QPoint KeepOnScreen(QPoint topLeft, QSize size, const QScreen* screen) {
    if (screen == nullptr) {
        return topLeft;
    }
    const QRect area = screen->availableGeometry();
    const int x = std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - size.height()));
    return {x, y};
}

// The frame a window manager puts around our windows, as it measures on a window that is up
// (a window's own frame is known only once it is shown); none without one.
QMargins FrameMargins(const QWidget* except) {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != except && widget->isVisible() && widget->isWindow()) {
            const QRect frame = widget->frameGeometry();
            const QRect inside = widget->geometry();
            return {inside.left() - frame.left(), inside.top() - frame.top(),
                    frame.right() - inside.right(), frame.bottom() - inside.bottom()};
        }
    }
    return {};
}

// Where a window of this inner size goes so that it and its frame sit in the screen's middle.
// The result is the frame's top-left, as QWidget::move takes it for a window.
QPoint CentreOnScreen(QSize size, const QScreen* screen, const QWidget* window) {
    if (screen == nullptr) {
        return {0, 0};
    }
    const QMargins frame = FrameMargins(window);
    const QSize outer = size.grownBy(frame);
    const QRect area = screen->availableGeometry();
    return {area.left() + (area.width() - outer.width()) / 2,
            area.top() + (area.height() - outer.height()) / 2};
}

}  // namespace

QtDialogUnits QtDialogUnits::ForFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    QtDialogUnits units;
    units.baseX = std::max(1, (letters / 26 + 1) / 2);  // half of the width of 26 pairs, rounded
    units.baseY = std::max(1, metrics.height());
    return units;
}

int QtDialogUnits::X(int units) const {
    return ScaleRounded(units, baseX, 4);
}
int QtDialogUnits::Y(int units) const {
    return ScaleRounded(units, baseY, 8);
}

QRect QtDialogUnits::Rect(int x, int y, int width, int height) const {
    return {X(x), Y(y), X(width), Y(height)};
}

QFont QtDialogFont(const std::string& utf8Face, int pointSize) {
    const QString face = QtText(utf8Face);
    QFont font = QGuiApplication::font();
    if (!face.isEmpty() && QFontDatabase::hasFamily(face)) {
        font.setFamily(face);
    }
    const int points = pointSize > 0 ? pointSize : 9;
    font.setPixelSize(std::max(1, ScaleRounded(points, 96, 72)));
    return font;
}

QtDialog::QtDialog(QtBackend& backend, HWND dialog, QWidget* owner,
                   const platform::NativeDialogDescription& description)
    : QDialog(owner, QtWindowFlags(description.style, true)),
      backend_(backend),
      dialog_(dialog),
      description_(description) {
    setWindowTitle(QtTitle(description.caption));
    setFont(QtDialogFont(description.fontName, description.fontPointSize));
    units_ = QtDialogUnits::ForFont(font());
    setFixedSize(std::max(units_.X(description.width), 1),
                 std::max(units_.Y(description.height), 1));
    setSizeGripEnabled(false);

    for (const platform::NativeDialogControl& control : description.controls) {
        const QRect rect = units_.Rect(control.x, control.y, control.width, control.height);
        QWidget* widget = nullptr;
        switch (control.kind) {
            case platform::NativeDialogControl::Kind::Text: {
                auto* label =
                    new QLabel(StaticText(control.text, (control.style & SS_NOPREFIX) != 0), this);
                label->setTextFormat(Qt::PlainText);
                const DWORD type = control.style & SS_TYPEMASK;
                Qt::Alignment alignment = Qt::AlignLeft;
                if (type == SS_CENTER) {
                    alignment = Qt::AlignHCenter;
                } else if (type == SS_RIGHT) {
                    alignment = Qt::AlignRight;
                }
                label->setAlignment(alignment | Qt::AlignTop);
                label->setWordWrap(type != SS_LEFTNOWORDWRAP);
                label->setGeometry(rect);
                widget = label;
                break;
            }
            case platform::NativeDialogControl::Kind::Icon: {
                auto* label = new QLabel(this);
                const QImage image = QtIconImage(control.icon, kIconSize);
                if (!image.isNull()) {
                    label->setPixmap(QPixmap::fromImage(image));
                }
                // The control takes the icon's size, whatever the template says.
                label->setGeometry(QRect(rect.topLeft(), QSize(kIconSize, kIconSize)));
                widget = label;
                break;
            }
            case platform::NativeDialogControl::Kind::PushButton:
            case platform::NativeDialogControl::Kind::DefaultPushButton: {
                auto* button = new QPushButton(QtText(control.text), this);
                button->setAutoDefault(true);
                button->setDefault(control.kind ==
                                   platform::NativeDialogControl::Kind::DefaultPushButton);
                button->setFocusPolicy((control.style & WS_TABSTOP) != 0 ? Qt::StrongFocus
                                                                         : Qt::ClickFocus);
                button->setGeometry(rect);
                const int id = control.id;
                connect(button, &QPushButton::clicked, this, [this, id] { Report(id); });
                widget = button;
                break;
            }
            case platform::NativeDialogControl::Kind::Other:
                platform::LogOnce("qt:control:" + control.className,
                                  "dialog controls of class \"" + control.className +
                                      "\" are not supported; left out of the dialog");
                break;
        }
        if (widget != nullptr) {
            widget->setProperty("kestrinControlId", control.id);
            widget->setVisible((control.style & WS_VISIBLE) != 0);
        }
    }
}

void QtDialog::Place(QWidget* ownerClient) {
    const QSize inner = size();
    const QSize outer = inner.grownBy(FrameMargins(this));
    QScreen* screen =
        ownerClient != nullptr ? ownerClient->screen() : QGuiApplication::primaryScreen();
    QPoint topLeft;
    if (ownerClient != nullptr && ownerClient->isVisible()) {
        topLeft = ownerClient->mapToGlobal(QPoint(0, 0)) +
                  QPoint(units_.X(description_.x), units_.Y(description_.y));
    } else {
        topLeft = CentreOnScreen(inner, screen, this);
    }
    move(KeepOnScreen(topLeft, outer, screen));
}

void QtDialog::FocusFirstControl() {
    QWidget* first = nullptr;
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->isDefault() && button->isVisible()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (first == nullptr && button->focusPolicy() == Qt::StrongFocus && button->isVisible()) {
            first = button;
        }
    }
    if (first != nullptr) {
        first->setFocus(Qt::OtherFocusReason);
    }
}

void QtDialog::reject() {
    Report(IDCANCEL);
}

void QtDialog::accept() {
    Report(description_.defaultButtonId);
}

void QtDialog::closeEvent(QCloseEvent* event) {
    // The close button is a cancel; the dialog stays until the core ends it.
    event->ignore();
    Report(IDCANCEL);
}

void QtDialog::keyPressEvent(QKeyEvent* event) {
    const bool alt = (event->modifiers() & Qt::AltModifier) != 0;
    switch (event->key()) {
        case Qt::Key_Escape:
            Report(IDCANCEL);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A focused push button has already taken Enter; this is the dialog's default.
            Report(description_.defaultButtonId);
            break;
        case Qt::Key_F4:
            // Without a window manager Alt+F4 reaches us as a key: the system close, a cancel.
            if (alt) {
                Report(IDCANCEL);
                break;
            }
            [[fallthrough]];
        default:
            QDialog::keyPressEvent(event);
            return;
    }
    event->accept();
}

void QtDialog::Report(int id) {
    backend_.Queue({QtPendingInput::Kind::DialogCommand, dialog_, id, false});
}

int QtRunMessageBox(QWidget* owner, const std::string& utf8Text, const std::string& utf8Caption,
                    UINT type) {
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            break;
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        default:
            platform::LogOnce("qt:messagebox:" + std::to_string(type),
                              "message boxes offer OK and OK/Cancel only; a box of type " +
                                  std::to_string(type) + " was not shown");
            return 0;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    // A hidden owner (an error during window creation) cannot anchor the box: it goes on the
    // screen's centre instead of where the unseen window would be.
    const bool anchored = owner != nullptr && owner->isVisible();
    QMessageBox box(icon, QtText(utf8Caption), QtText(utf8Text), buttons,
                    anchored ? owner : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (buttons & QMessageBox::Cancel) {
        box.setEscapeButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
    } else {
        box.setEscapeButton(QMessageBox::Ok);
    }
    if (!anchored) {
        box.adjustSize();
        box.move(CentreOnScreen(box.size(), QGuiApplication::primaryScreen(), &box));
    }
    const int pressed = box.exec();
    // Without a window manager nothing gives the focus back to the window underneath.
    if (anchored) {
        owner->activateWindow();
        owner->raise();
    }
    return pressed == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

}  // namespace kestrin::qt
