#include "DictationBubbleWindow.h"

#include "AppLogger.h"
#include "Installed.h"
#include "LanguageManager.h"
#include "QuickDictationManager.h"
#include "X11Compositing.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>

#include <algorithm>

namespace {
/** The left edge of the bubble's place on the screen of geometry @p full, for a window @p width wide. */
int placedX(const QRect &full, int width)
{
    return full.x() + (full.width() - std::max(width, DictationBubbleWindow::minWidth)) / 2;
}
} // namespace

DictationBubbleWindow::DictationBubbleWindow(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_placeSoon.setSingleShot(true);
    m_placeSoon.setInterval(placeDelayMs);
    connect(&m_placeSoon, &QTimer::timeout, this, &DictationBubbleWindow::place);
}

DictationBubbleWindow::~DictationBubbleWindow()
{
    dismiss();
    if (m_ownsEngine)
        delete m_engine;
}

bool DictationBubbleWindow::compositing()
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return X11Compositing::isRunning(x11->connection());
    // A Wayland compositor composes every window; offscreen nothing lies behind one.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void DictationBubbleWindow::show(QuickDictationManager *manager)
{
    // A compositor may have started or stopped since the last dictation.
    const bool composited = compositing();
    if (!m_window) {
        if (!m_engine) {
            m_engine = new QQmlEngine;
            m_engine->addImportPath(QStringLiteral("qrc:/"));
            // The network policy of the application's engines (local files only), when installed.
            m_engine->setNetworkAccessManagerFactory(Installed<QQmlNetworkAccessManagerFactory>::get());
            m_ownsEngine = true;
            LanguageManager::shared().attachEngine(m_engine);
        }
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Quilm/Dictation/DictationBubble.qml")));
        QObject *created = component.createWithInitialProperties({{QStringLiteral("manager"), QVariant::fromValue<QObject *>(manager)},
                                                                  {QStringLiteral("placement"), QVariant::fromValue<QObject *>(this)},
                                                                  {QStringLiteral("composited"), composited}});
        m_window = qobject_cast<QQuickWindow *>(created);
        if (!m_window) {
            qCCritical(AppLogger::general).noquote() << "DictationBubble: cannot create the window:" << component.errorString();
            delete created;
            return;
        }
        QJSEngine::setObjectOwnership(m_window, QJSEngine::CppOwnership);
        // The window follows its content's width (the clock gaining a digit): it grows to both
        // sides alike, so the bubble stays centred where it is, dragged or not. At its place it
        // stays there to the pixel (half of an odd change has no pixel of its own).
        m_shownWidth = m_window->width();
        connect(m_window, &QWindow::widthChanged, this, [this](int width) {
            if (m_shownWidth > 0 && width != m_shownWidth) {
                const QRect full = m_window->screen() ? m_window->screen()->geometry() : QRect();
                // (The platform may have moved it for the new width already.)
                const int placed = placedX(full, width);
                if (full.isValid() && (m_window->x() == placedX(full, m_shownWidth) || m_window->x() == placed))
                    m_window->setX(placed);
                else
                    m_window->setX(m_window->x() - (width - m_shownWidth) / 2);
            }
            m_shownWidth = width;
        });
        Q_EMIT windowMade(m_window);
        if (auto *capsule = m_window->findChild<QQuickItem *>(QStringLiteral("dictationBubbleView"))) {
            connect(capsule, &QQuickItem::xChanged, this, &DictationBubbleWindow::updateMask);
            connect(capsule, &QQuickItem::yChanged, this, &DictationBubbleWindow::updateMask);
            connect(capsule, &QQuickItem::widthChanged, this, &DictationBubbleWindow::updateMask);
            connect(capsule, &QQuickItem::heightChanged, this, &DictationBubbleWindow::updateMask);
            // At every change of the state, once the content has taken its new size, the window
            // is placed again: a bubble the user dragged away comes back to its place.
            connect(capsule, SIGNAL(dictationStateChanged()), &m_placeSoon, SLOT(start()));
        }
    } else {
        m_window->setProperty("manager", QVariant::fromValue<QObject *>(manager));
        m_window->setProperty("composited", composited);
    }
    updateMask();
    place();
    m_window->show();
    qCInfo(AppLogger::general) << "🫧 DictationBubble: Shown";
}

QPoint DictationBubbleWindow::pointerPosition() const
{
    return QCursor::pos();
}

void DictationBubbleWindow::dismiss()
{
    m_placeSoon.stop();
    if (m_window) {
        m_window->close();
        m_window->deleteLater();
        m_window = nullptr;
    }
    qCInfo(AppLogger::general) << "DictationBubble: Dismissed";
}

void DictationBubbleWindow::place()
{
    if (!m_window)
        return;
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect full = screen->geometry();
    const int width = std::max(m_window->width(), minWidth);
    const int height = std::max(m_window->height(), minHeight);
    // The capsule's top edge, not the window's (which has room for the shadow above it), stands
    // the margin below the top of the free area. (The capsule is drawn that much above the
    // middle of the room that the shadow falls down into.)
    const int shadowRoom = m_window->property("shadowRadius").toInt() - m_window->property("shadowOffset").toInt() / 2;
    const int x = placedX(full, width);
    const int y = area.top() + topMargin - shadowRoom;
    m_window->setGeometry(x, y, width, height);
    qCDebug(AppLogger::general) << "🫧 Bubble: center=" << x + width / 2 << "screenCenter=" << full.center().x()
                                << "size=" << width << "x" << height;
}

void DictationBubbleWindow::updateMask()
{
    if (!m_window)
        return;
    const auto *capsule = m_window->findChild<QQuickItem *>(QStringLiteral("dictationBubbleView"));
    if (m_window->property("composited").toBool() || !capsule || capsule->width() <= 0 || capsule->height() <= 0) {
        m_window->setMask(QRegion());
        return;
    }
    // A pixel the capsule's edge only partly covers would show the black of the window's clear
    // buffer: the shape keeps to the pixels the capsule covers whole, a pixel inside its outline.
    const QRectF shape = capsule->mapRectToScene(QRectF(0, 0, capsule->width(), capsule->height())).adjusted(1, 1, -1, -1);
    QPainterPath outline;
    outline.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    m_window->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}
