// The Qt backend's test controls: facts read off the live widgets, input fed through Qt.
#include "qt/qt_probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_dialog.h"
#include "platform/qt/qt_window.h"

namespace kestrin::qt::probe {

namespace {

// The byte count travels with the text, so an embedded null does not cut the result short.
std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Null when no backend is running as well as when the lookup comes back empty, so the controls
// below can be called with no application up and simply report failure or empty facts.
QtWindow* FindWindow(HWND window) {
    QtBackend* backend = QtBackend::Running();
    return backend != nullptr ? backend->FindWindow(window) : nullptr;
}

QtDialog* FindDialog(HWND dialog) {
    QtBackend* backend = QtBackend::Running();
    return backend != nullptr ? backend->FindDialog(dialog) : nullptr;
}

// Windows are looked up first, then dialogs, which lets PressKey and RequestClose take either kind
// of handle.
QWidget* FindWidget(HWND handle) {
    if (QtWindow* window = FindWindow(handle)) {
        return window;
    }
    return FindDialog(handle);
}

// Flattens the menu tree depth first. A popup is pushed before its own items, so order and depth
// together are enough to rebuild the tree: a File menu holding Open gives File at depth 0, then
// Open at depth 1. Separators leave no entry.
void CollectMenu(const QList<QAction*>& actions, int depth, std::vector<MenuItemFacts>* out) {
    for (QAction* action : actions) {
        if (action->isSeparator()) {
            continue;
        }
        MenuItemFacts item;
        item.text = Utf8(action->text());
        item.depth = depth;
        if (QMenu* menu = action->menu()) {
            // A popup's commandId keeps its default; the popup flag is what tells it from a
            // command.
            item.popup = true;
            out->push_back(item);
            CollectMenu(menu->actions(), depth + 1, out);
        } else {
            // The command id is read from the action's data, and data that is not a number reads
            // as 0.
            item.commandId = static_cast<std::uint16_t>(action->data().toInt());
            out->push_back(item);
        }
    }
}

// Searches in the same depth-first order as CollectMenu, so with duplicate ids the first one
// listed wins. An action that opens a submenu is searched through but is not itself a match.
QAction* FindAction(const QList<QAction*>& actions, std::uint16_t commandId) {
    for (QAction* action : actions) {
        if (QMenu* menu = action->menu()) {
            if (QAction* found = FindAction(menu->actions(), commandId)) {
                return found;
            }
        } else if (!action->isSeparator() && action->data().toInt() == commandId) {
            return action;
        }
    }
    return nullptr;
}

// Lays the text out in a rectangle as wide as the widget's contents but practically unlimited in
// height, then compares what it took with the real room. Wrapped text needing 78 by 30 in a room
// of 80 by 15 passes on width and fails on height.
bool TextFits(const QWidget* widget, const QString& text, bool wrap) {
    const QFontMetrics metrics(widget->font());
    const QRect room = widget->contentsRect();
    // Without wrapping, a line that is too long shows up as excess width; with wrapping it shows
    // up as extra lines, or as width when a single word is too long.
    const int flags = Qt::AlignLeft | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0);
    const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000), flags, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

}  // namespace

// An unknown handle gives the facts as constructed, with exists not set, so callers should check
// that field before reading the others.
WindowFacts Window(HWND window) {
    WindowFacts facts;
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr) {
        return facts;
    }
    facts.exists = true;
    facts.visible = widget->isVisible();
    // The title the window system was given, after Qt's own placeholder processing.
    facts.title = Utf8(widget->windowHandle() != nullptr ? widget->windowHandle()->title()
                                                         : widget->windowTitle());
    facts.width = widget->width();
    facts.height = widget->height();
    facts.minimumWidth = widget->minimumWidth();
    facts.minimumHeight = widget->minimumHeight();
    facts.maximumWidth = widget->maximumWidth();
    facts.maximumHeight = widget->maximumHeight();
    facts.directPresent = widget->Client()->Direct();
    facts.clientWidth = widget->Client()->width();
    facts.clientHeight = widget->Client()->height();
    const QPoint origin = widget->Client()->mapToGlobal(QPoint(0, 0));
    facts.clientX = origin.x();
    facts.clientY = origin.y();
    if (QMenuBar* bar = widget->MenuBar()) {
        facts.menuBarHeight = bar->height();
        // A native menu bar is drawn by the desktop outside the window, so it does not count as
        // inside even when present.
        facts.menuBarInside = !bar->isNativeMenuBar() && bar->isVisible();
        CollectMenu(bar->actions(), 0, &facts.menu);
    }
    const Qt::WindowFlags flags = widget->windowFlags();
    facts.hasMinimiseButton = flags.testFlag(Qt::WindowMinimizeButtonHint);
    facts.hasMaximiseButton = flags.testFlag(Qt::WindowMaximizeButtonHint);
    facts.hasCloseButton = flags.testFlag(Qt::WindowCloseButtonHint);
    const QIcon icon = widget->windowIcon();
    // One number describes a size here, so sizes that are not square are passed over; an icon with
    // no square size therefore ends up as hasIcon false.
    for (const QSize& size : icon.availableSizes()) {
        if (size.width() == size.height()) {
            facts.iconSizes.push_back(size.width());
        }
    }
    facts.hasIcon = !facts.iconSizes.empty();
    // The sizes above are in logical pixels, while GrabClient reports device pixels; this ratio
    // relates the two.
    facts.devicePixelRatio = widget->devicePixelRatioF();
    return facts;
}

namespace {

// The client area as the window's backing store holds it (screen pixels, top byte kept), or a
// null image when the store is not an image in memory.
QImage StoredClient(QtWindow* widget) {
    QBackingStore* store = widget->backingStore();
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    // This test is what makes the cast to QImage below valid: a paint device of another type is
    // not a QImage.
    if (device == nullptr || device->devType() != QInternal::Image) {
        return {};
    }
    const QPoint offset = widget->Client()->mapTo(widget, QPoint(0, 0));
    const double ratio = widget->devicePixelRatioF();
    // The store is in device pixels and the widget geometry in logical ones. At a ratio of 1.5, a
    // client 320 by 200 placed at (0, 21) becomes 480 by 300 at (0, 32), since 31.5 rounds up.
    const QRect client(qRound(offset.x() * ratio), qRound(offset.y() * ratio),
                       qRound(widget->Client()->width() * ratio),
                       qRound(widget->Client()->height() * ratio));
    const QImage& stored = *static_cast<const QImage*>(device);
    // Copying beyond an image's edge would fill the excess with invented pixels, so a store that
    // does not hold the whole client, for instance one not yet resized, gives a null image
    // instead.
    if (!stored.rect().contains(client)) {
        return {};
    }
    return stored.copy(client);
}

}  // namespace

// Returns how many client pixels have a top byte other than 0xFF. The result -1 means that nothing
// could be measured and must be kept apart from 0, which means that the whole client is opaque.
int ClientPixelsNotOpaque(HWND window) {
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr || widget->Client()->Direct()) {
        return -1;
    }
    const QImage image = StoredClient(widget);
    // The rows are read as 32-bit words below, so another depth would be misread or overrun.
    if (image.isNull() || image.depth() != 32) {
        return -1;
    }
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // 0xFF123456 adds nothing, 0x00123456 adds one.
            count += (row[x] >> 24) != 0xFF ? 1 : 0;
        }
    }
    return count;
}

// Returns the pixels row by row from the top, as 0x00RRGGBB, so pixel (x, y) is at y * width + x.
// Both size pointers must be valid, because they are zeroed before the first check; on failure
// they stay 0 and the vector is empty.
std::vector<std::uint32_t> GrabClient(HWND window, int* width, int* height) {
    *width = 0;
    *height = 0;
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr) {
        return {};
    }
    // From the screen (the window system's copy), not by painting the widget again: this is
    // what a user sees, and it lags behind if a paint has not reached the screen yet. On a
    // high-density desktop that is the client's logical rectangle times the device-pixel ratio.
    QScreen* screen = widget->screen();
    // winId() would create a native window where there is none, so a widget without one is turned
    // away first.
    if (screen == nullptr || widget->windowHandle() == nullptr) {
        return {};
    }
    const QPoint offset = widget->Client()->mapTo(widget, QPoint(0, 0));
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // The offscreen platform's screen is the window's backing store itself (and its grab
        // clips scaled windows to their logical size), so read the store directly.
        image = StoredClient(widget);
        if (image.isNull()) {
            return {};
        }
    } else {
        // grabWindow takes logical coordinates and does the scaling itself, so unlike in
        // StoredClient the offset and size are passed unscaled.
        image = screen
                    ->grabWindow(widget->winId(), offset.x(), offset.y(), widget->Client()->width(),
                                 widget->Client()->height())
                    .toImage();
    }
    // Whatever format the grab had, one pixel is now one 32-bit word, which the loop below relies
    // on. The size reported is the image's, in device pixels.
    image = image.convertToFormat(QImage::Format_RGB32);
    *width = image.width();
    *height = image.height();
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // RGB32 keeps 0xFF in the unused top byte; clearing it lets callers compare plain
            // colours, 0xFF123456 becoming 0x00123456.
            pixels.push_back(row[x] & 0x00FFFFFFu);
        }
    }
    return pixels;
}

bool ChooseMenuItem(HWND window, std::uint16_t commandId) {
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr || widget->MenuBar() == nullptr) {
        return false;
    }
    QAction* action = FindAction(widget->MenuBar()->actions(), commandId);
    if (action == nullptr) {
        return false;
    }
    // Directly connected slots run before trigger() returns. If one opens a modal box, this call
    // waits until the box is closed, so its answer has to be queued beforehand with RunSoon.
    action->trigger();
    return true;
}

// The result says that the keys were sent, not that something handled them.
bool PressKey(HWND windowOrDialog, int qtKey, bool alt, bool shift, const std::string& text) {
    QWidget* widget = FindWidget(windowOrDialog);
    if (widget == nullptr) {
        return false;
    }
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (alt) {
        modifiers |= Qt::AltModifier;
    }
    if (shift) {
        modifiers |= Qt::ShiftModifier;
    }
    // focusWidget() remembers the child that has focus within this window even while the window is
    // not the active one, so the keys do not depend on the desktop's activation.
    QWidget* target = widget->focusWidget() != nullptr ? widget->focusWidget() : widget;
    // Through Qt's own key path: shortcut handling first, then the focused widget and its parents.
    QTest::sendKeyEvent(QTest::KeyAction::Press, target, static_cast<Qt::Key>(qtKey),
                        QString::fromUtf8(text.c_str()), modifiers);
    // The release matters as well: a Qt button pressed with the space bar clicks when the key
    // comes up.
    QTest::sendKeyEvent(QTest::KeyAction::Release, target, static_cast<Qt::Key>(qtKey),
                        QString::fromUtf8(text.c_str()), modifiers);
    return true;
}

bool RequestClose(HWND windowOrDialog) {
    QWidget* widget = FindWidget(windowOrDialog);
    if (widget == nullptr || widget->windowHandle() == nullptr) {
        return false;
    }
    // What a window manager's close becomes inside Qt: a close event for the native window.
    QCloseEvent event;
    // sendEvent delivers at once and does not take ownership, so an event on the stack is fine.
    // True means delivered; whether the window agreed to close is not reported.
    QCoreApplication::sendEvent(widget->windowHandle(), &event);
    return true;
}

bool Expose(HWND window) {
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr) {
        return false;
    }
    // update() only schedules the paint, which comes when Qt's events are next processed; repeated
    // requests before that may merge into one.
    widget->Client()->update();
    return true;
}

// Puts an opaque window over the client area and takes it away again. The result tells whether the
// cover was up, not whether the client was repainted; the caller has to check that.
bool CoverAndUncover(HWND window) {
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr) {
        return false;
    }
    // Qt's events only, for a while: the paints they bring, and nothing for the core.
    auto runQt = [](int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        // processEvents returns immediately when nothing is pending, so the short sleep keeps this
        // wait from spinning.
        while (clock.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    };
    // Bypassing the window manager and having no frame let the cover land exactly on the client
    // rectangle.
    QWidget cover(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint);
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
    cover.setPalette(palette);
    QtClientView* client = widget->Client();
    cover.setGeometry(QRect(client->mapToGlobal(QPoint(0, 0)), client->size()));
    cover.show();
    cover.raise();
    // Showing and hiding take effect through events, so without this wait the cover could be gone
    // before it was on screen. The wait after hiding lets the resulting paints arrive before
    // returning.
    runQt(300);
    // Must be read before hide(), after which it would be false.
    const bool shown = cover.isVisible();
    cover.hide();
    runQt(300);
    return shown;
}

HWND OpenDialog() {
    QtBackend* backend = QtBackend::Running();
    return backend != nullptr ? backend->NewestDialog() : nullptr;
}

// Position is given relative to the owner's client area rather than to the screen; size and
// control rectangles are in logical pixels.
DialogFacts Dialog(HWND dialog) {
    DialogFacts facts;
    QtDialog* widget = FindDialog(dialog);
    if (widget == nullptr) {
        return facts;
    }
    facts.exists = true;
    facts.visible = widget->isVisible();
    facts.modal = widget->isModal() || widget->windowModality() != Qt::NonModal;
    facts.caption = Utf8(widget->windowTitle());
    QPoint origin(0, 0);
    // With the owner's client at (100, 80), a dialog at (140, 110) is reported at (40, 30).
    // Another kind of parent counts from its own corner, and with no parent the position stays
    // global.
    if (auto* owner = dynamic_cast<QtWindow*>(widget->parentWidget())) {
        origin = owner->Client()->mapToGlobal(QPoint(0, 0));
    } else if (widget->parentWidget() != nullptr) {
        origin = widget->parentWidget()->mapToGlobal(QPoint(0, 0));
    }
    facts.x = widget->x() - origin.x();
    facts.y = widget->y() - origin.y();
    facts.width = widget->width();
    facts.height = widget->height();
    facts.baseUnitX = widget->Units().baseX;
    facts.baseUnitY = widget->Units().baseY;
    facts.fontFamily = Utf8(widget->font().family());
    facts.fontPixelSize = widget->font().pixelSize();
    const Qt::WindowFlags flags = widget->windowFlags();
    facts.hasCloseButton = flags.testFlag(Qt::WindowCloseButtonHint);
    facts.hasMinimiseButton = flags.testFlag(Qt::WindowMinimizeButtonHint);
    facts.hasMaximiseButton = flags.testFlag(Qt::WindowMaximizeButtonHint);
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Children without this property, such as helpers Qt adds itself, are not dialog controls
        // and are left out.
        const QVariant id = child->property("kestrinControlId");
        if (!id.isValid()) {
            continue;
        }
        DialogControlFacts control;
        control.id = id.toInt();
        control.x = child->x();
        control.y = child->y();
        control.width = child->width();
        control.height = child->height();
        control.visible = child->isVisible();
        control.hasFocus = child->hasFocus();
        if (auto* button = qobject_cast<QPushButton*>(child)) {
            control.kind = "button";
            control.text = Utf8(button->text());
            control.isDefault = button->isDefault();
            control.textFits = TextFits(button, button->text(), false);
        } else if (auto* label = qobject_cast<QLabel*>(child)) {
            const bool picture = !label->pixmap().isNull();
            // A label with neither picture nor text is reported as an icon too; hasPicture tells
            // an empty one from a filled one.
            control.kind = picture || label->text().isEmpty() ? "icon" : "text";
            control.text = Utf8(label->text());
            control.hasPicture = picture;
            // Pictures are not measured and count as fitting; text is measured with the label's
            // own wrapping.
            control.textFits = picture || TextFits(label, label->text(), label->wordWrap());
        }
        facts.controls.push_back(control);
    }
    return facts;
}

bool ClickDialogButton(HWND dialog, int id) {
    QtDialog* widget = FindDialog(dialog);
    if (widget == nullptr) {
        return false;
    }
    for (QPushButton* button : widget->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->property("kestrinControlId").toInt() == id) {
            // The click runs its slots before returning and may close the dialog, so the function
            // leaves at once without touching the buttons again.
            button->click();
            return true;
        }
    }
    return false;
}

// Looks at the innermost modal widget alone: when that is something other than a message box, the
// facts come back empty.
MessageBoxFacts ActiveMessageBox() {
    MessageBoxFacts facts;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
        return facts;
    }
    facts.exists = true;
    facts.visible = box->isVisible();
    facts.modal = box->isModal();
    facts.errorIcon = box->icon() == QMessageBox::Critical;
    facts.anchoredToOwner = box->parentWidget() != nullptr;
    if (const QScreen* screen = box->screen()) {
        const QPoint centre = box->frameGeometry().center();
        const QPoint screenCentre = screen->availableGeometry().center();
        // Centres are whole pixels, so odd and even sizes cannot match exactly; a difference of up
        // to 2 is accepted, such as 961 against 960.
        facts.centredOnScreen = std::abs(centre.x() - screenCentre.x()) <= 2 &&
                                std::abs(centre.y() - screenCentre.y()) <= 2;
    }
    facts.text = Utf8(box->text());
    facts.caption = Utf8(box->windowTitle());
    for (QAbstractButton* button : box->buttons()) {
        facts.buttons.push_back(Utf8(button->text()));
    }
    return facts;
}

bool AnswerMessageBox(int id) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
        return false;
    }
    // An id other than IDCANCEL means OK. Asking for Cancel on a box that has just OK finds no
    // button and returns false.
    QAbstractButton* button = box->button(id == IDCANCEL ? QMessageBox::Cancel : QMessageBox::Ok);
    if (button == nullptr) {
        return false;
    }
    button->click();
    return true;
}

// Closes the box without choosing a button, by Escape or by a close event as from its title bar.
// True means that the event was sent; the box may still refuse, as QMessageBox does when it has no
// button to stand for escape.
bool DismissMessageBox(bool escapeKey) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box->windowHandle() == nullptr) {
        return false;
    }
    if (escapeKey) {
        // The key goes to the focused button, which ignores Escape and so passes it up to the box.
        QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QTest::sendKeyEvent(QTest::KeyAction::Press, target, Qt::Key_Escape, QString(),
                            Qt::NoModifier);
        QTest::sendKeyEvent(QTest::KeyAction::Release, target, Qt::Key_Escape, QString(),
                            Qt::NoModifier);
    } else {
        QCloseEvent event;
        QCoreApplication::sendEvent(box->windowHandle(), &event);
    }
    return true;
}

// Queues work ahead of a call that blocks in a modal loop: the nested event loop runs the
// callback, which can then inspect or answer the box. Without an application the callback is
// dropped.
void RunSoon(int milliseconds, std::function<void()> callback) {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // With the application as context, the callback runs in its thread and is cancelled if the
    // application is destroyed first.
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(callback));
}

}  // namespace kestrin::qt::probe
