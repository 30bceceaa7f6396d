#pragma once

#include <QObject>
#include <QString>

/**
 * @brief Watches one key of the keyboard in every application, without taking it from them, and
 * reports each press and release edge (auto-repeat is folded into the first press).
 *
 * Signals arrive on the thread that owns the watcher.
 */
class GlobalKeyWatcher : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /** @brief Starts watching the key with X keycode @p keycode; a running watch is replaced. */
    virtual void start(int keycode) = 0;
    /** @brief Stops watching; no signal follows. */
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isWatching() const = 0;

Q_SIGNALS:
    /** @brief The watch is in place: every edge of the key from now on is reported. */
    void watching();
    void pressed();
    void released();
    /**
     * @brief Another key went down while the watched key is held: the user is typing a shortcut
     * with it (Right Ctrl is a modifier on X11). At most once per hold; the release still follows.
     */
    void chorded();
    /** @brief The watch could not start or broke off; @p reason is a fixed English sentence. */
    void failed(const QString &reason);
};
