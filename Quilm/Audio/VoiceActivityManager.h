#pragma once

#include "AudioSource.h"
#include "EchoCorrelationDetector.h"
#include "VADProviding.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class SileroVADDetector;

/**
 * @brief Answers whether a block of audio holds speech, with the neural detector at 16 kHz.
 * While no detector is loaded every block counts as speech, so transcription never stops for
 * want of one. GUI thread only.
 */
class VoiceActivityManager : public QObject
{
    Q_OBJECT
    /** @brief Last microphone decision of shouldTranscribeMicrophone(). */
    Q_PROPERTY(bool micSpeechActive READ micSpeechActive NOTIFY micSpeechActiveChanged)
    /** @brief Last system-audio decision of updateSpeakerActivity(). */
    Q_PROPERTY(bool speakerSpeechActive READ speakerSpeechActive NOTIFY speakerSpeechActiveChanged)
    /** @brief True once a detector has loaded; never goes back. */
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)

public:
    explicit VoiceActivityManager(QObject *parent = nullptr);
    /** @brief Uses @p vadProvider (when given) instead of the built-in detector, and @p echoDetector (or a new one). */
    VoiceActivityManager(std::shared_ptr<VADProviding> vadProvider, std::optional<EchoCorrelationDetector> echoDetector,
                         QObject *parent = nullptr);
    ~VoiceActivityManager() override;

    [[nodiscard]] bool micSpeechActive() const { return m_micSpeechActive; }
    [[nodiscard]] bool speakerSpeechActive() const { return m_speakerSpeechActive; }
    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }

    /**
     * @brief Loads the detector once (the injected provider, else the installed model). On failure
     * logs "VAD load failed: …", returns false and describes the failure in @p error; a later call
     * tries again. Synchronous: the model is small and loads in milliseconds.
     */
    bool initialize(QString *error = nullptr);

    /**
     * @brief The speech decision for one block at @p sampleRate: true while not loaded or when the
     * detector fails; false for a block too short to resample; else first window probability > 0.6.
     */
    bool detectSpeech(const QVector<float> &samples, double sampleRate);
    /**
     * @brief The same decision for a block of @p source's stream, with the detector following the
     * stream from block to block: it judges whole 512-sample windows (the rest waits for the next
     * block) and the block's verdict is the newest window's. Until the stream's first window is
     * full a block counts as silence.
     */
    bool detectSpeech(const QVector<float> &samples, double sampleRate, AudioSource source);
    /** @brief Starts every stream afresh (a session starts or stops, a stream changes). */
    void resetStreams();

    /** @brief Stricter microphone decision (> 0.75) that also rejects echo of recent system speech. */
    bool shouldTranscribeMicrophone(const QVector<float> &samples, double sampleRate);
    /** @brief Judges system audio and remembers it for the echo test. */
    bool updateSpeakerActivity(const QVector<float> &samples, double sampleRate);
    /** @brief "VAD: Not initialized", or "<mode>: mic=<bool>, speaker=<bool>". */
    [[nodiscard]] QString statusDescription() const;

    static constexpr double hangoverDuration = 1.0;
    static constexpr float speechThreshold = 0.6f;
    static constexpr float microphoneSpeechThreshold = 0.75f;
    static constexpr double vadSampleRate = 16000.0;

Q_SIGNALS:
    void micSpeechActiveChanged();
    void speakerSpeechActiveChanged();
    void isInitializedChanged();

private:
    /** @brief What the detector made of a block, before any decision. */
    struct Judgement
    {
        enum Kind { NotLoaded, Empty, Failed, Judged } kind = NotLoaded;
        QVector<float> resampled;
        std::variant<float, VADError> outcome = 0.0f;
        [[nodiscard]] float probability() const { return std::get<float>(outcome); }
        [[nodiscard]] VADError error() const { return std::get<VADError>(outcome); }
    };
    Judgement judge(const QVector<float> &samples, double sampleRate);
    std::variant<float, VADError> processVAD(const QVector<float> &samples);
    static QVector<float> resampleForVAD(const QVector<float> &samples, double sampleRate);
    [[nodiscard]] bool withinSpeakerHangover() const;
    void setMicSpeechActive(bool active);
    void setSpeakerSpeechActive(bool active);

    bool m_micSpeechActive = false;
    bool m_speakerSpeechActive = false;
    bool m_isInitialized = false;
    std::shared_ptr<VADProviding> m_vadProvider;
    std::unique_ptr<SileroVADDetector> m_vadDetector;
    EchoCorrelationDetector m_echoDetector;
    std::optional<QDateTime> m_lastSpeakerSpeechTime;

    struct StreamState
    {
        QVector<float> pending; // 16 kHz samples short of a whole window
        std::optional<float> newest;
        std::unique_ptr<SileroVADDetector> detector; // the built-in detector's copy for this stream
    };
    StreamState m_streams[2];
};
