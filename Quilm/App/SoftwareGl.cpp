#include "SoftwareGl.h"

#include "AppLogger.h"

#include <QMutex>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

QMutex g_frame;
// Whether this render thread holds g_frame: a frame's start and end come in pairs, but a thread
// must never lock it twice nor unlock what it does not hold.
thread_local bool t_inFrame = false;

constexpr char kSerialised[] = "_quilmFramesSerialised";

// Set once, on the main thread, before the first window is made.
bool g_onSoftwareRasteriser = false;

} // namespace

void SoftwareGl::windowMade(QObject *object)
{
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window || !g_onSoftwareRasteriser)
        return;
    serialiseFrames(window);
    // (a QML type's class is named after its file, with a suffix)
    const QString kind = QString::fromLatin1(window->metaObject()->className()).section(QStringLiteral("_QML"), 0, 0);
    qCInfo(AppLogger::general).noquote() << "Rendering: the window" << kind << "draws its frames one at a time";
}

bool SoftwareGl::isSoftwareRasteriser(const QByteArray &renderer)
{
    return renderer.startsWith("llvmpipe") || renderer.startsWith("softpipe");
}

void SoftwareGl::serialiseFrames(QQuickWindow *window)
{
    if (window->property(kSerialised).toBool())
        return;
    window->setProperty(kSerialised, true);
    // Emitted on the window's render thread, around its frame: the handlers run there.
    QObject::connect(
        window, &QQuickWindow::beforeFrameBegin, window,
        [] {
            if (!t_inFrame) {
                g_frame.lock();
                t_inFrame = true;
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::afterFrameEnd, window,
        [] {
            if (t_inFrame) {
                t_inFrame = false;
                g_frame.unlock();
            }
        },
        Qt::DirectConnection);
}

QByteArray SoftwareGl::serialiseFramesOnSoftwareRasteriser()
{
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return {};
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer(name != nullptr ? name : "");
    context.doneCurrent();
    g_onSoftwareRasteriser = isSoftwareRasteriser(renderer);
    if (g_onSoftwareRasteriser) {
        qCInfo(AppLogger::general).noquote() << "Rendering: software rasteriser" << renderer
                                             << "- the windows draw their frames one at a time";
    }
    return renderer;
}
