#pragma once

#include "SharedInstance.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

/**
 * @brief Admits at most one of quick dictation and meeting recording at a time.
 *
 * Each side asks for its activity before it starts and gives it back when it ends; a request
 * fails while any activity is held, and a side can only release its own activity. Calls are
 * serialised by a mutex, so every acquire is an atomic test-and-set; safe from any thread.
 * currentChanged() follows every change, from the thread that made it.
 */
class ActivityCoordinator : public QObject, public SharedInstance<ActivityCoordinator>
{
    Q_OBJECT
public:
    enum class Activity { none, dictation, sessionRecording };

    /** @brief "none", "dictation" or "sessionRecording". */
    [[nodiscard]] static QString rawValue(Activity activity);
    /** @brief The activity named @p raw; nullopt for any other text. */
    [[nodiscard]] static std::optional<Activity> fromRawValue(const QString &raw);

    ActivityCoordinator() = default;
    ActivityCoordinator(const ActivityCoordinator &) = delete;
    ActivityCoordinator &operator=(const ActivityCoordinator &) = delete;


    [[nodiscard]] Activity current() const;

    /** @brief Takes the dictation slot; false (with a log line naming the holder) when anything is held. */
    [[nodiscard]] bool tryAcquireDictation();
    /** @brief Frees the slot only when dictation holds it. */
    void releaseDictation();
    /** @brief Takes the recording slot; false (with a log line naming the holder) when anything is held. */
    [[nodiscard]] bool tryAcquireRecording();
    /** @brief Frees the slot only when a recording holds it. */
    void releaseRecording();

Q_SIGNALS:
    /** @brief The held activity changed (emitted with no lock held). */
    void currentChanged();

private:
    bool tryAcquire(Activity wanted);
    void release(Activity held);

    mutable QMutex m_mutex;
    Activity m_current = Activity::none;
};
