#pragma once

#include "AudioBuffer.h"
#include "AudioSource.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <optional>

/** @brief Rates and timing of SpeakerAudioProcessor. */
struct AudioProcessingConfig
{
    double sampleRate = 48000.0;
    int bufferSize = 1024;
    /** @brief Seconds between two processing ticks. */
    double processInterval = 3.0;
    int maxTranscriptionLength = 8000;

    /** @brief 48000 Hz, 1024, 3 s, 8000. */
    static AudioProcessingConfig defaultConfig() { return {}; }
};

/**
 * @brief Timer-driven feeder of system audio into the recognition queue: keeps the newest 30 s,
 * and every few seconds hands the new part (with 0.5 s before it) to the queue at 16 kHz.
 */
class SpeakerAudioProcessor : public QObject
{
    Q_OBJECT

public:
    /** @brief Hands samples to the recognition queue: (samples, stream, sample rate). */
    using Enqueue = std::function<void(const QVector<float> &, AudioSource, int)>;

    /** @brief Starts the processing timer at once. */
    SpeakerAudioProcessor(const AudioProcessingConfig &config, Enqueue enqueue, QObject *parent = nullptr);

    /** @brief Appends a system-audio block; blocks of other streams are ignored. */
    void addAudioBuffer(const AudioBuffer &buffer);
    /** @brief Stops the timer and forgets the pending audio. */
    void stopProcessing();

    [[nodiscard]] qsizetype bufferedSamples() const { return m_audioBuffer.size(); }
    [[nodiscard]] bool audioStallDetected() const { return m_audioStallDetected; }
    [[nodiscard]] bool isTimerActive() const { return m_processingTimer.isActive(); }

    /** @brief Receives recognised text (the queue answers elsewhere, so nothing arrives here). */
    std::function<void(const QString &)> onTranscriptionReady;

    /** @brief Nearest-sample decimation: output i is input ⌊i × from / to⌋; equal rates return the input. */
    [[nodiscard]] static QVector<float> resampleAudio(const QVector<float> &samples, int fromSampleRate, int toSampleRate);

private:
    void startProcessingTimer();
    void processBufferedAudio();
    std::optional<QString> transcribeAudio(const QVector<float> &samples);

    QVector<float> m_audioBuffer;
    qsizetype m_lastProcessedSampleCount = 0;
    QTimer m_processingTimer;
    std::optional<QDateTime> m_lastAudioReceivedTime;
    bool m_audioStallDetected = false;
    AudioProcessingConfig m_config;
    Enqueue m_enqueue;
};

/** @brief A fixed-length piece of audio cut by AdvancedAudioChunker. */
struct AudioChunk
{
    QVector<float> data;
    /** @brief Seconds. */
    double startTime = 0.0;
    double duration = 0.0;
    double overlap = 0.0;
    bool containsSpeech = false;
};

/**
 * @brief Cuts audio into 5 s chunks overlapping by 1 s, keeping those with speech by an energy and
 * zero-crossing test (and the chunk after one), and agrees on text across recognition passes.
 */
class AdvancedAudioChunker
{
public:
    /** @brief Appends @p buffer's samples and returns the chunks completed by them. */
    QVector<AudioChunk> processAudioStream(const AudioBuffer &buffer);
    /** @brief The common prefix of the last three texts once there are three and it is not empty. */
    std::optional<QString> applyLocalAgreement(const QStringList &transcriptions);
    void clearBuffer();
    [[nodiscard]] qsizetype getBufferSize() const { return m_audioBuffer.size(); }
    /** @brief Pending seconds. */
    [[nodiscard]] double getRemainingDuration() const;

    /** @brief Speech by level (> -35 dB) and zero-crossing rate (10 to 100 per second). */
    [[nodiscard]] static bool containsSpeech(const float *samples, qsizetype count);

    static constexpr double chunkDuration = 5.0;
    static constexpr double overlapDuration = 1.0;
    static constexpr double sampleRate = 48000.0;
    static constexpr float vadThreshold = -35.0f;
    static constexpr double minSpeechDuration = 0.3;
    static constexpr qsizetype agreementWindow = 3;

private:
    static QString findCommonPrefix(const QStringList &strings);

    QStringList m_agreementBuffer;
    QVector<float> m_audioBuffer;
    double m_lastChunkEndTime = 0.0;
};
