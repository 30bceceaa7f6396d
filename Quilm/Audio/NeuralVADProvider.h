#pragma once

#include "VADProviding.h"

#include <QMutex>

#include <map>
#include <memory>

class SileroVADDetector;

/** @brief A VADProviding over the neural detector; serialises its own calls, so any thread may use it. */
class NeuralVADProvider : public VADProviding
{
public:
    NeuralVADProvider();
    /** @brief Loads from @p modelPath instead of the installed model. */
    explicit NeuralVADProvider(const QString &modelPath);
    ~NeuralVADProvider() override;

    bool initialize(QString *error = nullptr) override;
    std::variant<VADResult, VADError> process(const QVector<float> &samples) override;
    [[nodiscard]] bool isInitialized() const override;
    std::variant<VADResult, VADError> processContinuing(int stream, const QVector<float> &samples) override;
    void resetStreams() override;

    static constexpr float threshold = 0.6f;

private:
    mutable QMutex m_mutex;
    QString m_modelPath;
    std::unique_ptr<SileroVADDetector> m_vadDetector;
    // One detector per followed stream: each keeps its own stream's memory.
    std::map<int, std::unique_ptr<SileroVADDetector>> m_streamDetectors;
    bool m_isInitialized = false;
};
