#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

/**
 * @brief One running Quilm per user session, through a local socket named after the application id.
 *
 * The first instance takes a lock file next to the socket and listens; a later one connects, asks it
 * to raise its window and is told to quit. A launch that finds the lock held while the holder is
 * still starting (its event loop not yet answering) waits for its answer: it never removes the
 * holder's socket and never starts a second instance. An instance that is ending stops answering,
 * so a launch meanwhile starts once it has gone rather than raise a window about to close.
 */
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /** @param socketName full path or plain name of the socket; defaultSocketName() when empty */
    explicit SingleInstance(QString socketName = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    /**
     * @brief Becomes the primary instance, or tells the running one to raise itself.
     * @return true when this process is now the primary instance; false when another one runs
     * (it has been asked to raise its window, and this process should quit).
     */
    bool claim();

    [[nodiscard]] QString socketName() const { return m_socketName; }

    /**
     * @brief This instance is ending: launches are no longer told to raise its window (a request
     * already received goes unanswered). A launch from now on waits for the lock, held until the
     * process has ended, and then starts.
     */
    void stopAnswering();

    /** @brief "$XDG_RUNTIME_DIR/com.quilm.app", or "com.quilm.app-<uid>" without a runtime folder. */
    static QString defaultSocketName();

    /** @brief How long a launch waits for a starting instance to answer. */
    static constexpr int startupWaitMs = 30000;

signals:
    /** @brief Another launch asked this (primary) instance to show its window. */
    void raiseRequested();

private:
    bool askRunningInstanceToRaise(int timeoutMs);
    void acceptConnections();

    QString m_socketName;
    /** Held for the process's life: whoever holds it is the instance, starting or running. */
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_answering = true;
};
