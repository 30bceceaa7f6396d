#pragma once

#include <QByteArray>

class QObject;
class QQuickWindow;

/**
 * @brief Keeps Mesa's software rasteriser (llvmpipe, softpipe) to one window's frame at a time.
 *
 * Qt Quick draws each window on a render thread of its own. On a software rasteriser of Mesa
 * (22.3 at least) two windows drawn at the same time (the main window and the dictation bubble)
 * can crash the process: a context that shows its frame looks through every other context's
 * pending scenes, which their own threads are filling and resetting meanwhile without a lock, and
 * follows a pointer freed under it (a SIGSEGV in llvmpipe inside a render thread's buffer swap).
 * There each window's frame, from its start to its swap, waits for any other window's to end. The
 * windows still draw on their own threads: the main thread never waits for a frame.
 */
namespace SoftwareGl {

/**
 * @brief Asks the OpenGL driver for its renderer and, on a software rasteriser, makes every Qt
 * Quick window handed to windowMade() from now on draw its frames one at a time. Call after the
 * application object is made and before the first window. Returns the renderer's name as the
 * driver gives it (empty when the windows do not draw through OpenGL or it could not be asked).
 */
QByteArray serialiseFramesOnSoftwareRasteriser();

/**
 * @brief To be called with every object that may be a window, as it is made and before it draws
 * (what a QML engine creates): a Qt Quick window's frames then wait for any other such window's,
 * once the renderer was found to be a software rasteriser; anything else is left alone.
 */
void windowMade(QObject *object);

/** @brief Makes @p window's frames wait for any other such window's (see above). Once per window. */
void serialiseFrames(QQuickWindow *window);

/** @brief Whether @p renderer (an OpenGL GL_RENDERER string) names one of Mesa's software rasterisers. */
[[nodiscard]] bool isSoftwareRasteriser(const QByteArray &renderer);

} // namespace SoftwareGl
