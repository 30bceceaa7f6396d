#pragma once

#include "SharedInstance.h"

#include "AudioBuffer.h"
#include "UnsavedWork.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QTimer>
#include <QVector>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AccessibilityHelper;
class ActivityCoordinator;
class DictationBubblePresenting;
class DictationRepository;
class EnhancedHybridCapture;
class GlobalHotkeyManager;
class TranscriberPool;
class QQmlEngine;
class QJSEngine;

/**
 * @brief Runs one push-to-talk dictation at a time: on the key's press it takes the dictation
 * activity, waits for the speech model, shows the bubble and records the microphone; on release it
 * transcribes the take in one call, pastes the text into the focused window, stores it in the
 * history and gives the activity back. Publishes the state the bubble shows. GUI thread.
 *
 * Another key pressed while the push-to-talk key is held cancels the dictation (see cancelDictation).
 *
 * A release that comes while the start is still under way (activity, model, capture start) stops
 * the dictation as soon as the start completes, so no capture or clock outlives its dictation.
 */
class QuickDictationManager : public QObject, public SharedInstance<QuickDictationManager>
{
    Q_OBJECT
    Q_PROPERTY(DictationState state READ state NOTIFY stateChanged)
    /** @brief The state for views: "idle", "recording", "processing", "done" or "blocked". */
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
    /** @brief The recognised text while it is pasted; empty otherwise. */
    Q_PROPERTY(QString transcription READ transcription NOTIFY transcriptionChanged)
    /** @brief 12 levels between 0 and 1, oldest first. */
    Q_PROPERTY(QList<float> audioLevels READ audioLevels NOTIFY audioLevelsChanged)
    /** @brief Seconds since the recording started. */
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    /** @brief The elapsed time as "m:ss". */
    Q_PROPERTY(QString formattedTime READ formattedTime NOTIFY elapsedTimeChanged)
    /** @brief Recording or processing: a meeting recording must not start. */
    Q_PROPERTY(bool isActive READ isActive NOTIFY stateChanged)
    /** @brief A message for the bubble when the paste could not be sent (the text was copied). */
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    /**
     * @brief Blocked: the key came while a meeting was being recorded, or with no microphone to
     * record from; the bubble says so a moment.
     */
    enum class DictationState { Idle, Recording, Processing, Done, Blocked };
    Q_ENUM(DictationState)

    /** @brief The rate of every microphone sample the capture delivers. */
    static constexpr int audioSampleRate = 48000;
    static constexpr int levelCount = 12;

    struct Services
    {
        GlobalHotkeyManager *hotkeys = nullptr; ///< its callbacks are set when given
        ActivityCoordinator *activity = nullptr;
        TranscriberPool *pool = nullptr;
        std::function<EnhancedHybridCapture *()> makeCapture; ///< a new capture per dictation
        DictationBubblePresenting *bubble = nullptr;
        AccessibilityHelper *paste = nullptr;
        DictationRepository *repository = nullptr;
        /**
         * Why no microphone can be recorded from, as the string-table key of the text that says so
         * (an empty key: one can); asked at each key press before anything records. None: always can.
         */
        std::function<QFuture<QString>()> microphoneMissing;
        int modelWaitTicks = 100;      ///< checks of the model's readiness before giving up
        int modelWaitIntervalMs = 100; ///< between two checks
        int noticeMs = 2500;           ///< how long a paste failure (or the blocked notice) stays on the bubble
    };

    explicit QuickDictationManager(Services services, QObject *parent = nullptr);
    ~QuickDictationManager() override;

    [[nodiscard]] DictationState state() const { return m_state; }
    [[nodiscard]] QString stateName() const;
    [[nodiscard]] QString transcription() const { return m_transcription; }
    [[nodiscard]] QList<float> audioLevels() const { return m_audioLevels; }
    [[nodiscard]] double elapsedTime() const { return m_elapsedTime; }
    [[nodiscard]] QString formattedTime() const { return formatTime(m_elapsedTime); }
    [[nodiscard]] bool isActive() const { return m_state == DictationState::Recording || m_state == DictationState::Processing; }
    [[nodiscard]] QString notice() const { return m_notice; }
    /** @brief "%d:%02d" of the whole seconds. */
    [[nodiscard]] static QString formatTime(double seconds);

    /**
     * @brief The key went down. While a meeting is being recorded nothing is captured: the bubble
     * says that dictation is blocked by the recording, while the key is held and at least noticeMs.
     */
    void startDictation();
    /** @brief The key came up. */
    void stopAndPaste();
    /**
     * @brief The key became part of a shortcut: the take is dropped, nothing is transcribed, pasted
     * or stored, and the bubble closes.
     */
    void cancelDictation();
    /** @brief One microphone block of the own capture. */
    void processAudioBuffer(const AudioBuffer &buffer);
    /** @brief Shifts in one level (RMS): the oldest goes, min(level × 5, 1) comes last. */
    void updateAudioLevels(float level);

    /** @brief The samples of the running recording (tests). */
    [[nodiscard]] const QVector<float> &audioBuffer() const { return m_audioBuffer; }
    /** @brief The capture of the running dictation, if any (tests). */
    [[nodiscard]] EnhancedHybridCapture *capture() const { return m_capture; }
    [[nodiscard]] bool isClockRunning() const { return m_timer.isActive(); }

Q_SIGNALS:
    void stateChanged();
    void transcriptionChanged();
    void audioLevelsChanged();
    void elapsedTimeChanged();
    void noticeChanged();
    /** @brief A dictation ended; @p pasted is false without text or when the paste was not sent. */
    void dictationFinished(bool pasted);

private:
    void setupHotkeyCallbacks();
    void showBlockedByRecording();
    /** @brief The bubble says @p noticeKey's text while the key is held, and at least the notice time. */
    void showBlocked(const QString &noticeKey, bool keyHeld);
    void endBlocked();
    void waitForModel(quint64 generation, int tick);
    void beginRecording(quint64 generation);
    void pasteAndStore(const QString &text);
    void finish(bool pasted);
    void clearAudioState();
    void releaseCapture();
    void setState(DictationState state);
    void setTranscription(const QString &text);
    void setElapsedTime(double seconds);
    void setNotice(const QString &notice);

    Services m_services;
    DictationState m_state = DictationState::Idle;
    QString m_transcription;
    QList<float> m_audioLevels;
    double m_elapsedTime = 0.0;
    QString m_notice;

    EnhancedHybridCapture *m_capture = nullptr;
    QTimer m_timer;
    QDateTime m_startTime;
    QVector<float> m_audioBuffer;
    /** @brief Between the activity taken and the capture running (or the start given up). */
    bool m_starting = false;
    /** @brief The key came up while starting. */
    bool m_releasePending = false;
    /** @brief Blocked: the key is still down; the notice has been shown its time. */
    bool m_blockedKeyHeld = false;
    bool m_blockedNoticeRead = false;
    /** @brief Bumped by each start, so a late answer of an earlier one changes nothing. */
    quint64 m_generation = 0;
    /** @brief Held from the take's recording until its text is stored (or the take given up). */
    std::optional<UnsavedWork::Hold> m_unsavedWork;

    friend class SharedInstance<QuickDictationManager>;
    static QuickDictationManager *makeShared();
};

/** @brief QML's singleton QuickDictationManager: the shared instance. */
struct QuickDictationManagerQml
{
    Q_GADGET
    QML_FOREIGN(QuickDictationManager)
    QML_NAMED_ELEMENT(QuickDictationManager)
    QML_SINGLETON

public:
    static QuickDictationManager *create(QQmlEngine *, QJSEngine *) { return QuickDictationManager::qmlInstance(); }
};
