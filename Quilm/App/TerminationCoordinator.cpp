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
    m_pending = int(m_tasks.size());
    if (m_pending == 0) {
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return;
    }
    m_deadline.start(timeoutMs);
    const quint64 generation = m_generation;
    for (const Entry &entry : m_tasks) {
        QPointer<TerminationCoordinator> self(this);
        auto reported = std::make_shared<std::atomic_bool>(false);
        entry.task([self, generation, reported] {
            if (reported->exchange(true) || !self)
                return;
            QMetaObject::invokeMethod(self.data(), [self, generation] {
                if (self)
                    self->taskDone(generation);
            }, Qt::QueuedConnection);
        });
    }
}

void TerminationCoordinator::taskDone(quint64 generation)
{
    if (!m_running || generation != m_generation)
        return;
    if (--m_pending == 0)
        finish(false);
}

void TerminationCoordinator::finish(bool timedOut)
{
    if (!m_running)
        return;
    m_running = false;
    m_deadline.stop();
    if (timedOut)
        qCWarning(AppLogger::general).noquote() << "❌ Termination clean-up did not finish in time; quitting anyway";
    emit finished(timedOut);
}
