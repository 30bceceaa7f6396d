#pragma once

#include "SpeechRecognizer.h"

#include <QMutex>
#include <QSemaphore>
#include <functional>

/**
 * @brief A scripted recognizer for exact-text tests: each call asks the script for its answer and
 * is recorded with its options. Safe to call from the worker thread.
 */
class FakeRecognizer : public SpeechRecognizer
{
public:
    using TranscribeScript = std::function<RecognizerOutcome<QList<RecognitionResult>>(const QVector<float> &, const DecodingOptions &)>;
    using DetectScript = std::function<RecognizerOutcome<LanguageDetection>(const QVector<float> &)>;

    struct Call
    {
        qsizetype samples = 0;
        float firstSample = 0.0f;
        DecodingOptions options;
    };

    TranscribeScript onTranscribe;
    DetectScript onDetect;
    /** @brief When set, each transcribe call waits for one release() before answering. */
    QSemaphore *gate = nullptr;

    RecognizerOutcome<LanguageDetection> detectLanguage(const QVector<float> &samples) override
    {
        {
            QMutexLocker lock(&m_mutex);
            ++m_detectCalls;
            m_detectedSampleCount = samples.size();
        }
        if (onDetect)
            return onDetect(samples);
        return RecognizerError{QStringLiteral("no detection scripted")};
    }

    RecognizerOutcome<QList<RecognitionResult>> transcribe(const QVector<float> &samples, const DecodingOptions &options) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_calls.append(Call{samples.size(), samples.isEmpty() ? 0.0f : samples.first(), options});
        }
        if (gate)
            gate->acquire();
        if (onTranscribe)
            return onTranscribe(samples, options);
        return QList<RecognitionResult>{};
    }

    void unloadModels() override {}

    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    int detectCalls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_detectCalls;
    }
    qsizetype detectedSampleCount() const
    {
        QMutexLocker lock(&m_mutex);
        return m_detectedSampleCount;
    }

    /** @brief One result with one segment of confident figures. */
    static QList<RecognitionResult> answer(const QString &text, const QString &language, float avgLogprob = -0.2f)
    {
        RecognitionResult r;
        r.text = text;
        r.language = language;
        RecognitionSegment s;
        s.text = text;
        s.avgLogprob = avgLogprob;
        s.compressionRatio = 1.2f;
        s.noSpeechProb = 0.01f;
        r.segments.append(s);
        return {r};
    }

private:
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    int m_detectCalls = 0;
    qsizetype m_detectedSampleCount = 0;
};
