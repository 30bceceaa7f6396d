#include "StreamingWavWriter.h"

#include "AppLogger.h"
#include "LanguageManager.h"
#include "WavEncoder.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtEndian>
#include <unistd.h>

namespace {

/**
 * Writes all of @p size bytes. The system may take part of a block before the disk fills up, and
 * then reports nothing for it; the rest is offered again, so that a failure comes with its reason.
 */
bool writeAll(QFile &file, const char *data, qint64 size)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 n = file.write(data + written, size - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

/** Why writing @p file failed, in words the user can act on: a full disk is said as such. */
QString failureReason(const QFile &file)
{
    const QStorageInfo storage(QFileInfo(file.fileName()).absolutePath());
    const bool noSpace = file.error() == QFileDevice::ResourceError
                         || (storage.isValid() && storage.bytesAvailable() < WavEncoder::headerSize);
    if (noSpace)
        return LanguageManager::interfaceText(QStringLiteral("recording_disk_full"));
    const QString reason = file.errorString();
    return reason.isEmpty() || file.error() == QFileDevice::NoError ? QStringLiteral("write error") : reason;
}

} // namespace

StreamingWavWriter::StreamingWavWriter(const QString &path, int sampleRate)
    : m_path(path)
    , m_sampleRate(sampleRate)
{
}

std::unique_ptr<StreamingWavWriter> StreamingWavWriter::create(const QString &path, int sampleRate, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return nullptr;
    };
    if (sampleRate < 1 || sampleRate > WavEncoder::maxSampleRate)
        return fail(QStringLiteral("Unsupported sample rate %1").arg(sampleRate));
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("Cannot create folder %1").arg(info.absolutePath()));

    std::unique_ptr<StreamingWavWriter> writer(new StreamingWavWriter(path, sampleRate));
    // Unbuffered: every block goes straight to the system, so a killed process loses nothing it wrote.
    writer->m_file = std::make_unique<QFile>(path);
    if (!writer->m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(failureReason(*writer->m_file));
    const QByteArray header = WavEncoder::header(0, sampleRate);
    if (!writeAll(*writer->m_file, header.constData(), header.size()))
        return fail(failureReason(*writer->m_file));
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("StreamingWavWriter: Created at %1").arg(info.fileName());
    return writer;
}

StreamingWavWriter::~StreamingWavWriter()
{
    if (m_isFinalized || !m_file)
        return;
    QString error;
    if (!finalize(&error))
        qCWarning(AppLogger::general).noquote() << QStringLiteral("StreamingWavWriter deinit failed to finalize: %1").arg(error);
}

bool StreamingWavWriter::appendSamples(const QVector<float> &samples, QString *error)
{
    if (!m_file || m_isFinalized || samples.isEmpty())
        return true;
    // The size fields are signed 32-bit: refuse what they could not describe rather than wrap them.
    if (m_totalSamples + samples.size() > WavEncoder::maxSamples) {
        if (error)
            *error = QStringLiteral("The audio file reached its size limit of %1 samples").arg(WavEncoder::maxSamples);
        return false;
    }
    QByteArray bytes;
    bytes.reserve(samples.size() * 2);
    WavEncoder::appendSamples(bytes, samples.constData(), samples.size());
    if (!writeAll(*m_file, bytes.constData(), bytes.size())) {
        if (error)
            *error = failureReason(*m_file);
        // Cut a partial write off and put the position back at the end of what is accounted for:
        // the file stays one whose header matches its length, and a later block cannot be shifted
        // away from the sample indices handed out.
        const qint64 end = WavEncoder::headerSize + m_totalSamples * 2;
        m_file->resize(end);
        m_file->seek(end);
        return false;
    }
    m_totalSamples += samples.size();
    if (m_totalSamples - m_samplesAtLastPatch >= qint64(headerPatchSeconds) * m_sampleRate) {
        QString patchError;
        if (patchHeader(&patchError)) {
            ::fdatasync(m_file->handle());
        } else {
            qCWarning(AppLogger::audio).noquote()
                << QStringLiteral("❌ StreamingWavWriter: header update of %1 failed: %2")
                       .arg(QFileInfo(m_path).fileName(), patchError);
        }
    }
    return true;
}

bool StreamingWavWriter::patchHeader(QString *error)
{
    const qint32 dataSize = qint32(m_totalSamples * 2);
    char riff[4];
    char data[4];
    qToLittleEndian<qint32>(dataSize + 36, riff);
    qToLittleEndian<qint32>(dataSize, data);
    const qint64 end = WavEncoder::headerSize + m_totalSamples * 2;
    const bool ok = m_file->seek(4) && writeAll(*m_file, riff, 4) && m_file->seek(40) && writeAll(*m_file, data, 4);
    if (!ok) {
        if (error)
            *error = failureReason(*m_file);
        return false;
    }
    if (!m_file->seek(end)) {
        if (error)
            *error = failureReason(*m_file);
        return false;
    }
    m_samplesAtLastPatch = m_totalSamples;
    return true;
}

bool StreamingWavWriter::finalize(QString *error)
{
    if (!m_file || m_isFinalized)
        return true;
    // Set first so neither a second call nor the destructor repeats a failing finalize.
    m_isFinalized = true;
    if (!patchHeader(error))
        return false;
    m_file->close();
    if (m_file->error() != QFileDevice::NoError) {
        if (error)
            *error = failureReason(*m_file);
        return false;
    }
    m_file.reset();
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("StreamingWavWriter: Finalized %1, %2 samples, %3s")
                                              .arg(QFileInfo(m_path).fileName())
                                              .arg(m_totalSamples)
                                              .arg(durationSeconds(), 0, 'f', 1);
    return true;
}

qint64 StreamingWavWriter::durationMs() const
{
    return qint64(double(m_totalSamples) / double(m_sampleRate) * 1000.0);
}

double StreamingWavWriter::durationSeconds() const
{
    return double(m_totalSamples) / double(m_sampleRate);
}
