#pragma once

#include <QString>
#include <QVector>

#include <variant>

/** @brief The speech probability of a block and the decision taken from it. */
struct VADResult
{
    /** @brief Speech probability, 0 to 1. */
    float probability = 0.0f;
    /** @brief probability > threshold (strictly). */
    bool isSpeech = false;

    VADResult() = default;
    VADResult(float p, float threshold)
        : probability(p)
        , isSpeech(p > threshold)
    {
    }
};

/** @brief Why a voice detector could not answer. */
enum class VADError {
    InitializationFailed,
    ProcessingFailed,
    /** @brief Asked to judge samples before a model was loaded. */
    ModelNotLoaded,
};

/** @brief The case name, for log lines. */
[[nodiscard]] inline QString vadErrorName(VADError error)
{
    switch (error) {
    case VADError::InitializationFailed:
        return QStringLiteral("initializationFailed");
    case VADError::ProcessingFailed:
        return QStringLiteral("processingFailed");
    case VADError::ModelNotLoaded:
        break;
    }
    return QStringLiteral("modelNotLoaded");
}

/** @brief A voice-activity detector that can be injected into the voice-activity manager. */
class VADProviding
{
public:
    virtual ~VADProviding() = default;

    /** @brief Loads the detector; on failure returns false and describes why in @p error. */
    virtual bool initialize(QString *error = nullptr) = 0;
    /** @brief Judges 16 kHz samples. */
    virtual std::variant<VADResult, VADError> process(const QVector<float> &samples) = 0;
    [[nodiscard]] virtual bool isInitialized() const = 0;
    /**
     * @brief Judges whole 512-sample windows of 16 kHz @p samples as the continuation of what
     * @p stream gave before; the result is the last window's. By default each call stands alone.
     */
    virtual std::variant<VADResult, VADError> processContinuing(int stream, const QVector<float> &samples)
    {
        Q_UNUSED(stream);
        return process(samples);
    }
    /** @brief Forgets every stream processContinuing() was following. */
    virtual void resetStreams() {}
};
