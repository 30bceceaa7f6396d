#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

/**
 * @brief One running Quilm per user session, through a local socket named after the application id.
 *
 * The first instance listens; a later one connects, asks it to raise its window and is told to quit.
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

    /** @brief "$XDG_RUNTIME_DIR/com.quilm.app", or "com.quilm.app-<uid>" without a runtime folder. */
    static QString defaultSocketName();

signals:
    /** @brief Another launch asked this (primary) instance to show its window. */
    void raiseRequested();

private:
    bool askRunningInstanceToRaise();
    void acceptConnections();

    QString m_socketName;
    QLocalServer *m_server = nullptr;
};
