/*
 * Answers whether a block of samples holds speech, using one detector for independent blocks and
 * one more per stream for continuous audio. initialize() must succeed before either kind of call
 * gives a verdict. One mutex guards all detectors and is held while a block is judged, so calls on
 * different streams also wait for each other.
 */
#include "NeuralVADProvider.h"

#include "SileroVADDetector.h"

#include <QMutexLocker>

NeuralVADProvider::NeuralVADProvider()
    : NeuralVADProvider(SileroVADDetector::defaultModelPath())
{
}

NeuralVADProvider::NeuralVADProvider(const QString &modelPath)
    : m_modelPath(modelPath)
{
}

NeuralVADProvider::~NeuralVADProvider() = default;

bool NeuralVADProvider::initialize(QString *error)
{
    QMutexLocker lock(&m_mutex);
    // A failed load leaves the flag false, so a later call tries again.
    if (m_isInitialized)
        return true;
    m_vadDetector = SileroVADDetector::load(m_modelPath, error);
    m_isInitialized = m_vadDetector != nullptr;
    return m_isInitialized;
}

std::variant<VADResult, VADError> NeuralVADProvider::process(const QVector<float> &samples)
{
    QMutexLocker lock(&m_mutex);
    if (!m_vadDetector)
        return VADError::ModelNotLoaded;
    // Only the first window counts: in a block of 1024 samples the second 512 don't affect the
    // verdict.
    const auto probability = m_vadDetector->firstWindowProbability(samples);
    if (const float *p = std::get_if<float>(&probability))
        return VADResult(*p, threshold);
    return std::get<VADError>(probability);
}

std::variant<VADResult, VADError> NeuralVADProvider::processContinuing(int stream, const QVector<float> &samples)
{
    QMutexLocker lock(&m_mutex);
    if (!m_vadDetector)
        return VADError::ModelNotLoaded;
    // The first use of a stream number inserts a null entry, filled by the load below. If that
    // load fails the entry stays null and the next call retries.
    std::unique_ptr<SileroVADDetector> &detector = m_streamDetectors[stream];
    if (!detector)
        detector = SileroVADDetector::load(m_modelPath);
    if (!detector)
        return VADError::InitializationFailed;
    const auto probabilities = detector->processContinuing(samples.constData(), samples.size());
    if (!probabilities)
        return VADError::ProcessingFailed;
    // The newest window decides: 1024 samples give two probabilities and the second is used. An
    // empty block counts as 0, while 1000 samples, not a multiple of 512, end as ProcessingFailed
    // above.
    return VADResult(probabilities->isEmpty() ? 0.0f : probabilities->last(), threshold);
}

void NeuralVADProvider::resetStreams()
{
    QMutexLocker lock(&m_mutex);
    for (auto &[stream, detector] : m_streamDetectors) {
        if (detector)
            detector->resetState();
    }
}

bool NeuralVADProvider::isInitialized() const
{
    QMutexLocker lock(&m_mutex);
    return m_isInitialized;
}
