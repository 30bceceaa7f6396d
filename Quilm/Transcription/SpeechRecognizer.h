#pragma once

#include "DecodingOptions.h"

#include <QString>
#include <QVector>
#include <variant>

/** @brief The failure of a recognizer call, with a fixed English description. */
struct RecognizerError
{
    QString message;
};

template<typename T>
using RecognizerOutcome = std::variant<T, RecognizerError>;

/**
 * @brief The on-device speech recognizer. Implementations are safe to call from several threads at
 * once (the live worker, dictation and re-transcription share one), and a call that runs while the
 * models are unloaded keeps what it needs alive until it returns.
 */
class SpeechRecognizer
{
public:
    virtual ~SpeechRecognizer() = default;

    /** @brief The language of 16 kHz mono samples, with a log-probability per language. */
    virtual RecognizerOutcome<LanguageDetection> detectLanguage(const QVector<float> &samples16k) = 0;

    /** @brief Transcribes 16 kHz mono samples; the list holds one result per call. */
    virtual RecognizerOutcome<QList<RecognitionResult>> transcribe(const QVector<float> &samples16k,
                                                                   const DecodingOptions &options) = 0;

    /** @brief Releases the models; later calls fail with "Model not loaded". */
    virtual void unloadModels() = 0;

    /**
     * @brief Ends the transcriptions and language detections running now as soon as the recognizer
     * can (they fail); calls made afterwards run normally. Any thread. A recognizer that cannot stop
     * early ignores it.
     */
    virtual void abortRunning() {}
};
