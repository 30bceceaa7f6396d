#pragma once

#include <QFile>
#include <QString>
#include <QVector>
#include <memory>

/**
 * @brief Writes one recording file block by block. The header is written first for zero samples
 * and its size fields are patched (and the file synced) every headerPatchSeconds of audio and on
 * finalize, so a crash or power loss leaves a playable file missing at most those seconds.
 * Not thread-safe: its owner calls it from one thread.
 */
class StreamingWavWriter
{
public:
    /** @brief Seconds of audio between header patches. */
    static constexpr int headerPatchSeconds = 2;

    /**
     * @brief Creates the folders, writes a fresh 44-byte header (replacing any file there) and opens
     * the file. Returns null with @p error set on failure.
     */
    [[nodiscard]] static std::unique_ptr<StreamingWavWriter> create(const QString &path, int sampleRate,
                                                                   QString *error = nullptr);

    /** @brief Finalizes a writer that is still open; a failure is logged. */
    ~StreamingWavWriter();

    StreamingWavWriter(const StreamingWavWriter &) = delete;
    StreamingWavWriter &operator=(const StreamingWavWriter &) = delete;

    /**
     * @brief Appends a block. Does nothing (and succeeds) after finalize or for an empty block.
     * Fails without writing when the block would pass the format's size limit, or on a write error;
     * samples written so far stay counted.
     */
    bool appendSamples(const QVector<float> &samples, QString *error = nullptr);

    /** @brief Patches both size fields and closes the file. Runs once; later calls do nothing. */
    bool finalize(QString *error = nullptr);

    /** @brief The index the next appended sample will have in the file. */
    [[nodiscard]] qint64 currentSampleIndex() const { return m_totalSamples; }
    [[nodiscard]] qint64 durationMs() const;
    [[nodiscard]] double durationSeconds() const;
    [[nodiscard]] bool isFinalized() const { return m_isFinalized; }
    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] int sampleRate() const { return m_sampleRate; }

private:
    StreamingWavWriter(const QString &path, int sampleRate);
    bool patchHeader(QString *error);

    std::unique_ptr<QFile> m_file;
    QString m_path;
    int m_sampleRate = 48000;
    qint64 m_totalSamples = 0;
    qint64 m_samplesAtLastPatch = 0;
    bool m_isFinalized = false;
};
