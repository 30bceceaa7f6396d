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

    /**
     * @brief For a task that waits for work to end: calls @p done once @p finished returns true,
     * checked every 50 ms and at each pollChecks().
     */
    void doneWhen(std::function<bool()> finished, std::function<void()> done);
    /** @brief Runs every waiting check once: a quit that must run without the event loop calls this. */
    void pollChecks();
    /** @brief The tasks of the running clean-up that have not reported done. */
    [[nodiscard]] QStringList pending() const { return m_pending; }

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
    struct Check
    {
        std::function<bool()> finished;
        std::function<void()> done;
    };
    std::vector<Check> m_checks;
    QTimer m_checkTimer;
    QTimer m_deadline;
    QStringList m_pending;
    bool m_running = false;
    quint64 m_generation = 0;
};
