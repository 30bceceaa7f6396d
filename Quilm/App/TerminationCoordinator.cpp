#include "TerminationCoordinator.h"

#include "AppLogger.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <memory>

TerminationCoordinator::TerminationCoordinator(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(true); });
    m_checkTimer.setInterval(50);
    connect(&m_checkTimer, &QTimer::timeout, this, &TerminationCoordinator::pollChecks);
}

void TerminationCoordinator::doneWhen(std::function<bool()> finished, std::function<void()> done)
{
    m_checks.push_back({std::move(finished), std::move(done)});
    if (!m_checkTimer.isActive())
        m_checkTimer.start();
}

void TerminationCoordinator::pollChecks()
{
    std::vector<std::function<void()>> ended;
    for (auto it = m_checks.begin(); it != m_checks.end();) {
        if (it->finished()) {
            ended.push_back(std::move(it->done));
            it = m_checks.erase(it);
        } else {
            ++it;
        }
    }
    if (m_checks.empty())
        m_checkTimer.stop();
    for (const auto &done : ended)
        done();
}

void TerminationCoordinator::addTask(const QString &name, Task task)
{
    m_tasks.push_back({name, std::move(task)});
}

void TerminationCoordinator::start(int timeoutMs)
{
    if (m_running)
        return;
    m_running = true;
    ++m_generation;
    m_pending.clear();
    for (const Entry &entry : m_tasks)
        m_pending << entry.name;
    if (m_pending.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    m_deadline.start(timeoutMs);
    const quint64 generation = m_generation;
    for (const Entry &entry : m_tasks) {
        QPointer<TerminationCoordinator> self(this);
        auto reported = std::make_shared<std::atomic_bool>(false);
        const QString name = entry.name;
        entry.task([self, generation, reported, name] {
            if (reported->exchange(true) || !self)
                return;
            QMetaObject::invokeMethod(self.data(), [self, generation, name] {
                if (self)
                    self->taskDone(generation, name);
            }, Qt::QueuedConnection);
        });
    }
}

void TerminationCoordinator::taskDone(quint64 generation, const QString &name)
{
    if (!m_running || generation != m_generation)
        return;
    m_pending.removeOne(name);
    qCDebug(AppLogger::general).noquote() << "Termination step done:" << name;
    if (m_pending.isEmpty())
        finish(false);
}

void TerminationCoordinator::finish(bool timedOut)
{
    if (!m_running)
        return;
    m_running = false;
    m_deadline.stop();
    if (timedOut)
        qCWarning(AppLogger::general).noquote() << "❌ Termination clean-up did not finish in time; quitting anyway. Unfinished:"
                                                << m_pending.join(QStringLiteral(", "));
    emit finished(timedOut);
}
