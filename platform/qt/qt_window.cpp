// The Qt backend's top-level window: layout, menu bar, icon, the client picture and input.
#include "platform/qt/qt_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_input.h"
#include "platform/qt/qt_x11_present.h"

namespace kestrin::qt {

QtClientView::QtClientView(QtBackend& backend, HWND window, int width, int height, QWidget* parent,
                           QtX11Presenter* presenter)
    : QWidget(parent), backend_(backend), window_(window), presenter_(presenter) {
    setFixedSize(width, height);
    // Every paint covers the whole area: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    direct_ = presenter_ != nullptr && presenter_->Usable() && devicePixelRatioF() == 1.0;
    if (direct_) {
        // A window of its own that Qt leaves to us: exposes come as paint events with no
        // painter, and Qt's backing store never holds (or flushes) a stale copy of the area.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
    }
}

QtClientView::~QtClientView() {
    if (shared_ != nullptr) {
        presenter_->ReleasePicture(this);
    }
}

std::uint32_t* QtClientView::SharedPicture(int width, int height) {
    if (!direct_ || shared_ != nullptr || width != this->width() || height != this->height()) {
        return nullptr;
    }
    shared_ = presenter_->CreatePicture(this, width, height);
    if (shared_ == nullptr) {
        LeaveDirect();
    }
    return shared_;
}

QPaintEngine* QtClientView::paintEngine() const {
    return direct_ ? nullptr : QWidget::paintEngine();
}

bool QtClientView::PutDirect() {
    if (!presenter_->Usable() || devicePixelRatioF() != 1.0) {
        return false;
    }
    const WId native = internalWinId();
    if (native == 0) {
        return true;  // not shown yet: the first expose puts the picture
    }
    const auto target = static_cast<std::uint32_t>(native);
    if (shown_.isNull()) {
        return presenter_->FillWhite(target, width(), height());
    }
    return presenter_->Put(this, target, shown_.width(), shown_.height());
}

void QtClientView::LeaveDirect() {
    if (!direct_) {
        return;
    }
    direct_ = false;
    // Still a native window, now painted by Qt from its backing store like any other.
    setAttribute(Qt::WA_PaintOnScreen, false);
    setAttribute(Qt::WA_NoSystemBackground, false);
}

void QtCopyOpaque(const std::uint32_t* source, qsizetype sourceStride, int columns, int rows,
                  int scale, std::uint32_t* target, qsizetype targetStride) {
    constexpr std::uint32_t kOpaque = 0xFF000000u;
    const auto rowBytes = static_cast<std::size_t>(columns) * static_cast<std::size_t>(scale) * 4;
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* in = source + y * sourceStride;
        std::uint32_t* out = target + static_cast<qsizetype>(y) * scale * targetStride;
        if (scale == 1) {
            // Sixteen pixels a step, a fixed count the compiler turns into whole vector loads,
            // ORs and stores with no loop test between them; then the rest one by one.
            constexpr int kStep = 16;
            int x = 0;
            for (; x + kStep <= columns; x += kStep) {
                for (int i = 0; i < kStep; ++i) {
                    out[x + i] = in[x + i] | kOpaque;
                }
            }
            for (; x < columns; ++x) {
                out[x] = in[x] | kOpaque;
            }
            continue;
        }
        if (scale == 2) {
            // The common high-density desktop: a fixed pair the compiler vectorises.
            for (int x = 0; x < columns; ++x) {
                out[2 * x] = in[x] | kOpaque;
                out[2 * x + 1] = in[x] | kOpaque;
            }
        } else {
            for (int x = 0; x < columns; ++x) {
                std::fill_n(out + static_cast<qsizetype>(x) * scale, scale, in[x] | kOpaque);
            }
        }
        for (int copy = 1; copy < scale; ++copy) {
            std::memcpy(out + copy * targetStride, out, rowBytes);
        }
    }
}

int QtBlockScale(double devicePixelRatio) {
    // A ratio a rounding step below a whole number still counts as that number.
    if (!(devicePixelRatio >= 1.0)) {
        return 1;  // below 1, and NaN
    }
    return static_cast<int>(std::min(std::floor(devicePixelRatio + 1e-6), 64.0));
}

void QtClientView::Present(const std::uint32_t* pixels, int width, int height, int stride) {
    const int rows = std::min(height, this->height());
    const int columns = std::min(width, this->width());
    if (pixels != nullptr && rows > 0 && columns > 0 && stride >= columns) {
        shown_ = QImage(reinterpret_cast<const uchar*>(pixels), columns, rows,
                        static_cast<qsizetype>(stride) * 4, QImage::Format_RGB32);
    } else {
        shown_ = QImage();
    }
    if (direct_) {
        // Only the core's own picture is in shared memory, and only at its full width.
        const bool shared = shared_ != nullptr && pixels == shared_ && stride == width;
        if (shared && PutDirect()) {
            // Our connection is not Qt's, and the server orders requests only within one
            // connection: wait (one round trip) until it has drawn the picture, so that anyone
            // who looks at the window after this returns sees it.
            presenter_->FinishReads();
            return;
        }
        LeaveDirect();
    }
    // repaint() paints before it returns, so the picture is on screen when the core's paint ends.
    presenting_ = true;
    repaint();
    presenting_ = false;
}

void QtClientView::paintEvent(QPaintEvent*) {
    if (direct_ && !PutDirect()) {
        LeaveDirect();
        update();  // Qt paints it, next time round
        return;
    }
    if (direct_) {
        backend_.Queue({QtPendingInput::Kind::Repaint, window_, 0, false});
        return;
    }
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const int scale = QtBlockScale(ratio);
    // From here on one unit is one screen pixel, so the blocks land on whole pixels.
    painter.setWorldTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect area(0, 0, qRound(width() * ratio), qRound(height() * ratio));
    // The client area's picture at `scale`, centred; a fractional ratio leaves a margin round it.
    const QRect picture((area.width() - width() * scale) / 2,
                        (area.height() - height() * scale) / 2, width() * scale, height() * scale);
    const QRect covered(picture.topLeft(), shown_.size() * scale);
    // The margin, and a picture smaller than the area (or none yet): the window background.
    if (covered != area) {
        painter.fillRect(area, Qt::white);
    }
    if (!shown_.isNull() && !DrawOpaque(painter, covered.topLeft(), scale)) {
        // A backing store we cannot write ourselves: Qt draws an opaque copy.
        QImage opaque(shown_.size(), QImage::Format_RGB32);
        QtCopyOpaque(reinterpret_cast<const std::uint32_t*>(shown_.constBits()),
                     shown_.bytesPerLine() / 4, shown_.width(), shown_.height(), 1,
                     reinterpret_cast<std::uint32_t*>(opaque.bits()), opaque.bytesPerLine() / 4);
        painter.drawImage(covered, opaque);
    }
    // An expose, a restore from the task bar, the first show: the core paints the area afresh.
    if (!presenting_) {
        backend_.Queue({QtPendingInput::Kind::Repaint, window_, 0, false});
    }
}

bool QtClientView::DrawOpaque(QPainter& painter, QPoint at, int scale) {
    // The painter draws into the top-level window's backing store, an image in memory on every
    // raster platform (xcb, wayland, offscreen); its device transform says where this widget
    // lies in it, in screen pixels, once the world transform has undone the ratio.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image) {
        return false;
    }
    auto& store = *static_cast<QImage*>(device);
    const QImage::Format format = store.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied) {
        return false;  // not 32-bit 0xAARRGGBB words (a 16-bit screen): Qt converts
    }
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate) {
        return false;
    }
    // At a fractional ratio the view may start half-way into a pixel; Qt rounds that to the
    // nearest pixel when it draws an image there, and so do we.
    const QRect onStore(at + QPoint(qRound(transform.dx()), qRound(transform.dy())),
                        shown_.size() * scale);
    if (!store.rect().contains(onStore)) {
        return false;
    }
    painter.beginNativePainting();
    const qsizetype storeStride = store.bytesPerLine() / 4;
    auto* target =
        reinterpret_cast<std::uint32_t*>(store.bits()) + onStore.y() * storeStride + onStore.x();
    QtCopyOpaque(reinterpret_cast<const std::uint32_t*>(shown_.constBits()),
                 shown_.bytesPerLine() / 4, shown_.width(), shown_.height(), scale, target,
                 storeStride);
    painter.endNativePainting();
    return true;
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
                   const platform::NativeWindowDescription& description, QtX11Presenter* presenter)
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
                               std::max(description.clientHeight, 0), this, presenter);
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
