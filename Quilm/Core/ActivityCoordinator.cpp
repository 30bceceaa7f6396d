/*
 * Guards a single slot that is either free or held by dictation or by a recording. The public
 * acquire and release calls only pick the activity; tryAcquire() and release() do the work,
 * testing and changing the slot under one mutex. A change is logged while the lock is held and
 * signalled after it is dropped, while a refused call changes nothing and emits nothing.
 */
#include "ActivityCoordinator.h"

#include "AppLogger.h"

#include <QMutexLocker>

QString ActivityCoordinator::rawValue(Activity activity)
{
    switch (activity) {
    case Activity::none: return QStringLiteral("none");
    case Activity::dictation: return QStringLiteral("dictation");
    case Activity::sessionRecording: return QStringLiteral("sessionRecording");
    }
    // The switch has no default, so the compiler can warn about an activity without a name; only a
    // value outside the enum gets here.
    return {};
}

std::optional<ActivityCoordinator::Activity> ActivityCoordinator::fromRawValue(const QString &raw)
{
    // Searching through rawValue() keeps both directions in step, but a new activity must be added
    // to this list too.
    for (Activity a : {Activity::none, Activity::dictation, Activity::sessionRecording}) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

ActivityCoordinator::Activity ActivityCoordinator::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_current;
}

bool ActivityCoordinator::tryAcquireDictation()
{
    return tryAcquire(Activity::dictation);
}

void ActivityCoordinator::releaseDictation()
{
    release(Activity::dictation);
}

bool ActivityCoordinator::tryAcquireRecording()
{
    return tryAcquire(Activity::sessionRecording);
}

void ActivityCoordinator::releaseRecording()
{
    release(Activity::sessionRecording);
}

bool ActivityCoordinator::tryAcquire(Activity wanted)
{
    // Dictation lines go to General, recording lines to Audio, where each side's own lines are.
    const QLoggingCategory &category = wanted == Activity::dictation ? AppLogger::general() : AppLogger::audio();
    const char *name = wanted == Activity::dictation ? "Dictation" : "Recording";
    {
        QMutexLocker lock(&m_mutex);
        // The same activity is refused as well: a second dictation request during dictation gets
        // false, as the slot keeps no count.
        if (m_current != Activity::none) {
            qCInfo(category).noquote() << "🔒 ActivityCoordinator:" << name << "blocked by" << rawValue(m_current);
            return false;
        }
        m_current = wanted;
        qCInfo(category).noquote() << "🔓 ActivityCoordinator:" << name << "acquired";
    }
    // The lock's block has ended, so a directly connected slot can call current() without
    // deadlocking on the non-recursive mutex.
    Q_EMIT currentChanged();
    return true;
}

void ActivityCoordinator::release(Activity held)
{
    const QLoggingCategory &category = held == Activity::dictation ? AppLogger::general() : AppLogger::audio();
    const char *name = held == Activity::dictation ? "Dictation" : "Recording";
    {
        QMutexLocker lock(&m_mutex);
        // A release by a side that is not the holder ends here without a signal:
        // releaseDictation() during a recording leaves the recording in place.
        if (m_current != held)
            return;
        m_current = Activity::none;
        qCInfo(category).noquote() << "🔓 ActivityCoordinator:" << name << "released";
    }
    Q_EMIT currentChanged();
}
