// The Qt backend's top-level window: layout, menu bar, icon, the client picture and input.
#include "platform/qt/qt_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_input.h"

namespace kestrin::qt {

QtClientView::QtClientView(QtBackend& backend, HWND window, int width, int height, QWidget* parent)
    : QWidget(parent), backend_(backend), window_(window) {
    setFixedSize(width, height);
    // Every paint covers the whole area with the picture: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Until the first paint the area shows the window background, as a desktop's erase would.
    picture_ = QImage(width, height, QImage::Format_RGB32);
    picture_.fill(Qt::white);
}

void QtClientView::Present(const std::uint32_t* pixels, int width, int height, int stride) {
    const int rows = std::min(height, picture_.height());
    const int columns = std::min(width, picture_.width());
    if (pixels != nullptr && rows > 0 && columns > 0 && stride >= columns) {
        for (int y = 0; y < rows; ++y) {
            const std::uint32_t* source = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            auto* target = reinterpret_cast<std::uint32_t*>(picture_.scanLine(y));
            // The top byte means nothing to us; Qt wants 0xFF there for an opaque RGB32 pixel.
            for (int x = 0; x < columns; ++x) {
                target[x] = source[x] | 0xFF000000u;
            }
        }
    }
    // A picture smaller than the client area leaves the rest in the background colour.
    if (columns < picture_.width() || rows < picture_.height()) {
        QPainter painter(&picture_);
        const int right = std::max(columns, 0);
        const int bottom = std::max(rows, 0);
        painter.fillRect(right, 0, picture_.width() - right, picture_.height(), Qt::white);
        painter.fillRect(0, bottom, picture_.width(), picture_.height() - bottom, Qt::white);
    }
    // repaint() paints before it returns, so the picture is on screen when the core's paint ends.
    presenting_ = true;
    repaint();
    presenting_ = false;
}

void QtClientView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), picture_, event->rect());
    // An expose, a restore from the task bar, the first show: the core paints the area afresh.
    if (!presenting_) {
        backend_.Queue({QtPendingInput::Kind::Repaint, window_, 0, false});
    }
}

Qt::WindowFlags QtWindowFlags(DWORD style, bool dialog) {
    Qt::WindowFlags flags = dialog ? Qt::Dialog : Qt::Window;
    // Customize: only the hints given below, not Qt's defaults (which include maximise).
    flags |= Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    if ((style & WS_SYSMENU) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (!dialog && (style & WS_MINIMIZEBOX) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if (!dialog && (style & WS_MAXIMIZEBOX) != 0) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    if ((style & WS_CAPTION) == 0 && (style & WS_POPUP) != 0) {
        flags |= Qt::FramelessWindowHint;
    }
    return flags;
}

namespace {

QImage ImageOf(const platform::IconImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<size_t>(image.width) * image.height) {
        return {};
    }
    QImage result(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(result.scanLine(y), image.pixels.data() + static_cast<size_t>(y) * image.width,
                    static_cast<size_t>(image.width) * 4);
    }
    return result;
}

// Per size, the deepest image of the group.
std::map<int, const platform::IconImage*> DeepestBySize(const platform::IconGroup& group) {
    std::map<int, const platform::IconImage*> best;
    for (const platform::IconImage& image : group.images) {
        if (image.width != image.height || ImageOf(image).isNull()) {
            continue;
        }
        auto found = best.find(image.width);
        if (found == best.end() || found->second->bitDepth < image.bitDepth) {
            best[image.width] = &image;
        }
    }
    return best;
}

}  // namespace

QImage QtIconImage(const platform::IconGroup& group, int size) {
    const auto best = DeepestBySize(group);
    const platform::IconImage* chosen = nullptr;
    for (const auto& [imageSize, image] : best) {
        if (chosen == nullptr || std::abs(imageSize - size) < std::abs(chosen->width - size)) {
            chosen = image;
        }
    }
    if (chosen == nullptr) {
        return {};
    }
    QImage image = ImageOf(*chosen);
    if (chosen->width != size) {
        image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QIcon QtIconFromGroups(const platform::IconGroup& group, const platform::IconGroup& small) {
    QIcon icon;
    auto sizes = DeepestBySize(group);
    for (const auto& [size, image] : DeepestBySize(small)) {
        sizes.emplace(size, image);  // only where the large group has no image of that size
    }
    for (const auto& [size, image] : sizes) {
        icon.addPixmap(QPixmap::fromImage(ImageOf(*image)));
    }
    return icon;
}

QtWindow::QtWindow(QtBackend& backend, HWND window,
                   const platform::NativeWindowDescription& description)
    : QWidget(nullptr, QtWindowFlags(description.style, false)),
      backend_(backend),
      window_(window) {
    setObjectName(QtText(description.className));
    setWindowTitle(QtTitle(description.title));
    setAttribute(Qt::WA_DeleteOnClose, false);

    // A fixed-size layout: the window is exactly the menu bar over the client area, and its
    // minimum and maximum sizes are that size, so the window manager offers no resizing.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (!description.menu.empty()) {
        menuBar_ = new QMenuBar(this);
        // Inside the window on every desktop: the client area sits right under it.
        menuBar_->setNativeMenuBar(false);
        for (const platform::NativeMenuEntry& entry : description.menu) {
            if (entry.popup) {
                AddMenuEntries(menuBar_->addMenu(QtText(entry.text)), entry.entries);
            } else if (!entry.text.empty()) {
                const std::uint16_t id = entry.commandId;
                QAction* action = menuBar_->addAction(QtText(entry.text));
                action->setData(static_cast<int>(id));
                connect(action, &QAction::triggered, this, [this, id] {
                    backend_.Queue({QtPendingInput::Kind::Command, window_, id, false});
                });
            }
        }
        layout->setMenuBar(menuBar_);
    }
    client_ = new QtClientView(backend, window, std::max(description.clientWidth, 0),
                               std::max(description.clientHeight, 0), this);
    layout->addWidget(client_);
    setFocusProxy(client_);

    const QIcon icon = QtIconFromGroups(description.icon, description.smallIcon);
    if (!icon.isNull()) {
        setWindowIcon(icon);
    }
    if (description.x != CW_USEDEFAULT && description.y != CW_USEDEFAULT) {
        move(description.x, description.y);
    }
}

void QtWindow::AddMenuEntries(QMenu* menu, const std::vector<platform::NativeMenuEntry>& entries) {
    for (const platform::NativeMenuEntry& entry : entries) {
        if (entry.popup) {
            AddMenuEntries(menu->addMenu(QtText(entry.text)), entry.entries);
        } else if (entry.text.empty() && entry.commandId == 0) {
            menu->addSeparator();
        } else {
            const std::uint16_t id = entry.commandId;
            QAction* action = menu->addAction(QtText(entry.text));
            action->setData(static_cast<int>(id));
            connect(action, &QAction::triggered, this, [this, id] {
                backend_.Queue({QtPendingInput::Kind::Command, window_, id, false});
            });
        }
    }
}

void QtWindow::closeEvent(QCloseEvent* event) {
    // The program decides: WM_CLOSE goes to its procedure, whose default handling destroys us.
    event->ignore();
    backend_.Queue({QtPendingInput::Kind::Close, window_, 0, false});
}

void QtWindow::keyPressEvent(QKeyEvent* event) {
    const bool alt = (event->modifiers() & Qt::AltModifier) != 0;
    const UINT virtualKey = QtVirtualKey(event->key());
    if (virtualKey != 0) {
        backend_.Queue({QtPendingInput::Kind::Key, window_, static_cast<int>(virtualKey), alt});
    }
    for (char byte : QtTypedCharacters(event->text())) {
        backend_.Queue({QtPendingInput::Kind::Character, window_,
                        static_cast<int>(static_cast<unsigned char>(byte)), alt});
    }
    event->accept();
}

}  // namespace kestrin::qt
