#pragma once

#include "AudioBuffer.h"

#include <QFuture>
#include <QObject>
#include <QElapsedTimer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>

class AudioServer;
class MicrophoneManager;
class UniversalAudioCapture;

/**
 * @brief The capture object the rest of the application holds: one call starts microphone and
 * system audio together, one pauses and one stops them, two callbacks deliver the two streams.
 *
 * A stream that ends by itself during a capture (device unplugged, stream killed) is reopened on
 * the default device: a few times a second apart, then every few seconds and whenever the server's
 * devices change, for as long as the capture runs; meanwhile the state says what runs. When the
 * audio server itself goes away, both streams are gone: audioServerLost says so, nothing is retried
 * (and no permission is asked for) until the server is back, and then both streams are reopened in
 * the same way, also when the server answers before its devices exist.
 * GUI thread only.
 */
class EnhancedHybridCapture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief Idle, CapturingBoth, CapturingMicOnly or Failed. */
    Q_PROPERTY(Kind captureState READ captureStateKind NOTIFY captureStateChanged)
    /** @brief The text of a Failed state, else empty. */
    Q_PROPERTY(QString failureText READ failureText NOTIFY captureStateChanged)
    Q_PROPERTY(bool microphoneActive READ microphoneActive NOTIFY microphoneActiveChanged)
    Q_PROPERTY(bool speakerActive READ speakerActive NOTIFY speakerActiveChanged)
    /** @brief The audio server went away during a capture and has not come back yet. */
    Q_PROPERTY(bool audioServerLost READ audioServerLost NOTIFY audioServerLostChanged)
    /**
     * @brief While capturing: the microphone stream is open and records, from its opening on
     * (before its first block). False once it has failed, or when it has delivered nothing for
     * silentStreamMs, until it is open and delivering again.
     */
    Q_PROPERTY(bool microphoneRunning READ microphoneRunning NOTIFY runningChanged)
    /** @brief The same for system audio; also false when it did not start. */
    Q_PROPERTY(bool speakerRunning READ speakerRunning NOTIFY runningChanged)

public:
    enum class Kind {
        Idle,
        CapturingBoth,
        CapturingMicOnly,
        Failed,
    };
    Q_ENUM(Kind)

    /** @brief The published capture state; two Failed states are equal when their texts are. */
    struct CaptureState
    {
        Kind kind = Kind::Idle;
        QString text;

        static CaptureState idle() { return {}; }
        static CaptureState failed(const QString &message) { return {Kind::Failed, message}; }
        friend bool operator==(const CaptureState &, const CaptureState &) = default;
    };

    static constexpr int statusPollIntervalMs = 500;
    static constexpr int streamRetryDelayMs = 1000;
    /** @brief Attempts a second apart after a loss; later ones are slowRetryDelayMs apart. */
    static constexpr int maxStreamRetries = 5;
    static constexpr int slowRetryDelayMs = 5000;
    /** @brief An open stream that has delivered no block for this long does not count as recording. */
    static constexpr int silentStreamMs = 4000;

    /** @brief Uses the shared audio server and microphone manager; creates no stream yet. */
    explicit EnhancedHybridCapture(QObject *parent = nullptr);
    EnhancedHybridCapture(AudioServer *server, MicrophoneManager *microphones, QObject *parent = nullptr);
    ~EnhancedHybridCapture() override;

    /**
     * @brief Starts both streams on the saved microphone (or the default); true when the microphone
     * runs. A start while a pause or stop still flushes comes after it.
     */
    QFuture<bool> startOptimalCapture();
    /**
     * @brief Shown idle at once; the streams are closed once what they captured up to now is handed
     * over (see flush()): the audio server is never waited for here.
     */
    void pauseCapture();
    /** @brief As pauseCapture(). */
    void stopCapture();
    /**
     * @brief Hands over, through the callbacks, what the streams have captured and not yet
     * delivered (a busy GUI thread or audio thread holds it back), then calls @p done from the
     * event loop, within the streams' bounds; pause and stop do this first themselves. While a pause
     * or stop is still flushing, @p done comes once it has closed the streams.
     */
    void flush(std::function<void()> done = {});
    /** @brief A pause or stop is still handing over what was captured before it. */
    [[nodiscard]] bool isHalting() const { return m_halting > 0; }

    [[nodiscard]] CaptureState captureState() const { return m_captureState; }
    [[nodiscard]] Kind captureStateKind() const { return m_captureState.kind; }
    [[nodiscard]] QString failureText() const { return m_captureState.text; }
    [[nodiscard]] bool microphoneActive() const { return m_microphoneActive; }
    [[nodiscard]] bool speakerActive() const { return m_speakerActive; }
    [[nodiscard]] bool audioServerLost() const { return m_audioServerLost; }
    [[nodiscard]] bool microphoneRunning() const { return m_microphoneRunning; }
    [[nodiscard]] bool speakerRunning() const { return m_speakerRunning; }
    [[nodiscard]] QString getCaptureStatus() const;
    /** @brief Created by the first start and kept for the controller's life. */
    [[nodiscard]] UniversalAudioCapture *universalCapture() const { return m_universalCapture; }
    [[nodiscard]] bool isStatusPollRunning() const { return m_statusTimer.isActive(); }

    std::function<void(const AudioBuffer &)> onMicrophoneAudio;
    std::function<void(const AudioBuffer &)> onSpeakerAudio;

signals:
    void captureStateChanged();
    void microphoneActiveChanged();
    void speakerActiveChanged();
    void audioServerLostChanged();
    void runningChanged();

private:
    void handleServerReady(bool ready);
    /** Closes the streams with @p halt once what they hold is handed over. */
    void haltAfterFlush(void (UniversalAudioCapture::*halt)(), const char *line);
    /** The server is gone and has not answered again: nothing is tried until it does. */
    [[nodiscard]] bool waitingForServer() const;
    void setAudioServerLost(bool lost);
    void setupHandlers();
    void reconnectCallbacks();
    void installStreamCallbacks();
    void logReadiness() const;
    void applyMicrophonePreference();
    void updateDeviceStatus();
    /** Reopening of one side: wanted while its stream is missing during a capture. */
    struct Reopening
    {
        QTimer *timer = nullptr;
        int attempts = 0;
        bool wanted = false;
        bool inFlight = false;
        /** The devices changed while an attempt was under way: try again as soon as it fails. */
        bool again = false;
    };

    void handleStreamLost(AudioSource source, const QString &reason);
    void wantStream(AudioSource source, int firstDelayMs);
    void reopenStream(AudioSource source);
    void handleDevicesChanged();
    void cancelReopening();
    [[nodiscard]] Reopening &reopening(AudioSource source);
    void setStateFromStreams();
    void updateRunning();
    void heard(AudioSource source);
    void setCaptureState(const CaptureState &state);
    void setMicrophoneActive(bool active);
    void setSpeakerActive(bool active);

    AudioServer *m_server;
    MicrophoneManager *m_microphones;
    UniversalAudioCapture *m_universalCapture = nullptr;
    QTimer m_statusTimer;
    bool m_isSetupComplete = false;
    CaptureState m_captureState;
    bool m_microphoneActive = false;
    bool m_speakerActive = false;
    bool m_audioServerLost = false;
    /** The server answered again: the first reopening attempts of both sides are under way. */
    bool m_serverReturning = false;
    bool m_microphoneRunning = false;
    bool m_speakerRunning = false;
    bool m_microphoneOpen = false;
    bool m_speakerOpen = false;
    QElapsedTimer m_microphoneHeard;
    QElapsedTimer m_speakerHeard;
    Reopening m_microphoneReopening;
    Reopening m_speakerReopening;
    /** @brief Bumped by pause and stop so that pending retries end quietly. */
    quint64 m_session = 0;
    /** @brief Pauses and stops whose flush is still under way, and what waits for them. */
    int m_halting = 0;
    QList<std::function<void()>> m_afterHalt;
};
