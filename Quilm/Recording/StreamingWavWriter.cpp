#include "StreamingWavWriter.h"

#include "AppLogger.h"
#include "WavEncoder.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <unistd.h>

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
        return fail(writer->m_file->errorString());
    const QByteArray header = WavEncoder::header(0, sampleRate);
    if (writer->m_file->write(header) != header.size())
        return fail(writer->m_file->errorString());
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
    if (m_file->write(bytes) != bytes.size()) {
        if (error)
            *error = m_file->errorString();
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
    const bool ok = m_file->seek(4) && m_file->write(riff, 4) == 4 && m_file->seek(40) && m_file->write(data, 4) == 4;
    if (!ok) {
        if (error)
            *error = m_file->errorString();
        return false;
    }
    if (!m_file->seek(end)) {
        if (error)
            *error = m_file->errorString();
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
            *error = m_file->errorString();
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
