#include "SileroVADDetector.h"

#include "InstallLayout.h"
#include "WhisperLogRoute.h"

#include <QFile>
#include <QFileInfo>

#include <whisper.h>

#include <limits>

SileroVADDetector::SileroVADDetector(whisper_vad_context *context)
    : m_context(context)
{
}

SileroVADDetector::~SileroVADDetector()
{
    whisper_vad_free(m_context);
}

QString SileroVADDetector::defaultModelPath()
{
    return InstallLayout::dataFile(QStringLiteral("models/ggml-silero-v5.bin"));
}

std::unique_ptr<SileroVADDetector> SileroVADDetector::create(QString *error)
{
    return load(defaultModelPath(), error);
}

std::unique_ptr<SileroVADDetector> SileroVADDetector::load(const QString &modelPath, QString *error)
{
    // whisper.cpp reports every detection at info level; keep that chatter at debug level.
    WhisperLogRoute::install();

    if (!QFileInfo(modelPath).isFile()) {
        if (error)
            *error = QStringLiteral("voice activity model not found: %1").arg(modelPath);
        return nullptr;
    }
    whisper_vad_context_params params = whisper_vad_default_context_params();
    // One window per block: extra threads would cost more to wake than they save.
    params.n_threads = 1;
    params.use_gpu = false;
    whisper_vad_context *context = whisper_vad_init_from_file_with_params(QFile::encodeName(modelPath).constData(), params);
    if (!context) {
        if (error)
            *error = QStringLiteral("voice activity model could not be loaded: %1").arg(modelPath);
        return nullptr;
    }
    // whisper.cpp allocates the recurrent state without clearing it and only clears it inside its
    // one-shot detection call. The streaming call starts from that state as it is, so leftover
    // memory (NaN in the worst case, which then never leaves the state) would decide the first
    // and every later probability.
    whisper_vad_reset_state(context);
    return std::unique_ptr<SileroVADDetector>(new SileroVADDetector(context));
}

std::optional<QVector<float>> SileroVADDetector::process(const float *samples, qsizetype count)
{
    if (count <= 0)
        return QVector<float>();
    if (count > std::numeric_limits<int>::max() || !whisper_vad_detect_speech(m_context, samples, static_cast<int>(count)))
        return std::nullopt;
    return lastProbabilities();
}

std::optional<QVector<float>> SileroVADDetector::processContinuing(const float *samples, qsizetype count)
{
    if (count <= 0)
        return QVector<float>();
    if (count > std::numeric_limits<int>::max() || count % windowSize != 0
        || !whisper_vad_detect_speech_no_reset(m_context, samples, static_cast<int>(count)))
        return std::nullopt;
    return lastProbabilities();
}

QVector<float> SileroVADDetector::lastProbabilities() const
{
    const int n = whisper_vad_n_probs(m_context);
    const float *probs = whisper_vad_probs(m_context);
    if (n <= 0 || !probs)
        return QVector<float>();
    return QVector<float>(probs, probs + n);
}

void SileroVADDetector::resetState()
{
    whisper_vad_reset_state(m_context);
}

std::variant<float, VADError> SileroVADDetector::firstWindowProbability(const QVector<float> &samples)
{
    const std::optional<QVector<float>> probabilities = process(samples);
    if (!probabilities)
        return VADError::ProcessingFailed;
    return probabilities->isEmpty() ? 0.0f : probabilities->first();
}
