#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

/**
 * @brief Runs the clean-up that must finish before the process exits (stopping the local model
 * server), bounded in time so that a hung clean-up never keeps the application alive.
 */
class TerminationCoordinator : public QObject
{
    Q_OBJECT
public:
    /** @brief A clean-up step; it calls the given function once it is done (from any thread). */
    using Task = std::function<void(std::function<void()> done)>;

    explicit TerminationCoordinator(QObject *parent = nullptr);

    void addTask(const QString &name, Task task);

    /**
     * @brief Starts every task at once; finished() follows when all are done or after @p timeoutMs.
     * A second call while running does nothing.
     */
    void start(int timeoutMs);

    [[nodiscard]] bool isRunning() const { return m_running; }

signals:
    /** @param timedOut true when the bound ran out before every task reported done */
    void finished(bool timedOut);

private:
    void taskDone(quint64 generation, const QString &name);
    void finish(bool timedOut);

    struct Entry
    {
        QString name;
        Task task;
    };
    std::vector<Entry> m_tasks;
    QTimer m_deadline;
    QStringList m_pending;
    bool m_running = false;
    quint64 m_generation = 0;
};
