#pragma once

#include "VADProviding.h"

#include <QString>
#include <QVector>

#include <memory>
#include <optional>
#include <variant>

struct whisper_vad_context;

/**
 * @brief The neural voice detector: Silero VAD run by whisper.cpp, one speech probability per
 * window of 512 samples at 16 kHz. One instance must not be used from two threads at once.
 */
class SileroVADDetector
{
public:
    ~SileroVADDetector();
    SileroVADDetector(const SileroVADDetector &) = delete;
    SileroVADDetector &operator=(const SileroVADDetector &) = delete;

    /** @brief Samples per window the detector judges. */
    static constexpr int windowSize = 512;

    /** @brief Where the application ships the model: models/ggml-silero-v5.bin in the package's data folder (InstallLayout). */
    [[nodiscard]] static QString defaultModelPath();

    /** @brief Loads the model at defaultModelPath() (the detector's default configuration). */
    [[nodiscard]] static std::unique_ptr<SileroVADDetector> create(QString *error = nullptr);
    /** @brief Loads the model at @p modelPath; null with @p error filled when it cannot. */
    [[nodiscard]] static std::unique_ptr<SileroVADDetector> load(const QString &modelPath, QString *error = nullptr);

    /**
     * @brief Per-window speech probabilities of 16 kHz @p samples, in time order (the last window
     * zero-padded); empty for no samples; none when the detector fails.
     */
    [[nodiscard]] std::optional<QVector<float>> process(const float *samples, qsizetype count);
    [[nodiscard]] std::optional<QVector<float>> process(const QVector<float> &samples)
    {
        return process(samples.constData(), samples.size());
    }

    /**
     * @brief Per-window probabilities of @p count samples (a multiple of windowSize), judged as
     * the continuation of the samples given before: the detector's memory of the stream carries
     * over between calls until resetState().
     */
    [[nodiscard]] std::optional<QVector<float>> processContinuing(const float *samples, qsizetype count);
    /** @brief Forgets the stream processContinuing() was following. */
    void resetState();

    /** @brief The first window's probability (0 when there is none), as the block's verdict. */
    [[nodiscard]] std::variant<float, VADError> firstWindowProbability(const QVector<float> &samples);

private:
    explicit SileroVADDetector(whisper_vad_context *context);
    /** The probabilities of the windows the last detection judged. */
    [[nodiscard]] QVector<float> lastProbabilities() const;

    whisper_vad_context *m_context = nullptr;
};
