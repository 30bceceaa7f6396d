/*
 * Brings a recording back from what a process that ended early left in its folder. A folder first
 * goes through settleUnfinishedMetadata(), which can put a complete temporary file in place as
 * "metadata.json"; after that isInterrupted() is false and recover() has nothing to do, so
 * settling must come first or the fuller metadata loses to a rebuilt record. Otherwise recover()
 * repairs the WAV headers and builds a new record from the folder's name and the sample counts.
 * The functions share no state but the files themselves; the save-failed note is one more file
 * beside them.
 */
#include "RecordRecovery.h"

#include "AppLogger.h"
#include "FileStorageManager.h"
#include "LanguageManager.h"
#include "RecordId.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace RecordRecovery {

namespace {

// 12 bytes of RIFF header, 24 of the "fmt " chunk and 8 of the "data" chunk's name and size; the
// samples start right after.
constexpr qint64 kHeaderBytes = 44;
// The largest data size whose RIFF size (data + 36) still fits the 32-bit field, in whole samples.
constexpr qint64 kMaxDataBytes = (qint64(0xFFFFFFFFu) - 36) & ~qint64(1);

Error ioError(const QString &code, const QString &message)
{
    return Error{Error::Kind::Io, code, message};
}

} // namespace

// The counts come from the file's length, not from the old size fields, so a second run on the
// same file writes the same values. The header is checked in full before the first write.
Result<WavFacts> repairWavHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return ioError(QStringLiteral("wav.open"), QStringLiteral("Cannot open %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    const QByteArray header = file.read(kHeaderBytes);
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(header.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    // The length test must stay first: the lambdas read the buffer unchecked, and || stops before
    // them on a short file. The fields tested are a 16-byte format chunk, PCM, one channel and 16
    // bits per sample. A sample rate of 0 is refused because recover() divides by it.
    if (header.size() < kHeaderBytes || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt "
        || u32(16) != 16 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || header.mid(36, 4) != "data"
        || u32(24) == 0)
        return Error{Error::Kind::InvalidInput, QStringLiteral("wav.header"),
                     QStringLiteral("%1 is not a recording file of this application").arg(QFileInfo(path).fileName())};
    // Clearing the lowest bit drops half a sample: a file of 1001 bytes has 957 after the header,
    // counted as 956, which is 478 samples.
    const qint64 dataBytes = std::min((file.size() - kHeaderBytes) & ~qint64(1), kMaxDataBytes);
    uchar sizes[4];
    // The RIFF size leaves out its own first 8 bytes, so it is the data plus the other 36 header
    // bytes.
    qToLittleEndian<quint32>(quint32(dataBytes + 36), sizes);
    if (!file.seek(4) || file.write(reinterpret_cast<const char *>(sizes), 4) != 4)
        return ioError(QStringLiteral("wav.write"), file.errorString());
    qToLittleEndian<quint32>(quint32(dataBytes), sizes);
    // QFile buffers writes, so a full disk may show up only at the flush; without it a failed
    // repair could be reported as done.
    if (!file.seek(40) || file.write(reinterpret_cast<const char *>(sizes), 4) != 4 || !file.flush())
        return ioError(QStringLiteral("wav.write"), file.errorString());
    return WavFacts{int(u32(24)), dataBytes / 2};
}

namespace {
const QString kSaveFailedNote = QStringLiteral("save-failed");
}

bool noteSaveFailed(const QString &folder)
{
    QFile note(QDir(folder).filePath(kSaveFailedNote));
    return note.open(QIODevice::WriteOnly);
}

void clearSaveFailed(const QString &folder)
{
    QFile::remove(QDir(folder).filePath(kSaveFailedNote));
}

bool saveHadFailed(const QString &folder)
{
    return QFileInfo(QDir(folder).filePath(kSaveFailedNote)).isFile();
}

namespace {
// Temporary files older than this are an earlier process's: this one's may still be written.
const QDateTime kProcessStarted = QDateTime::currentDateTimeUtc();
} // namespace

// Works from the newest file to the oldest and stops looking for a winner once one has been
// renamed.
bool settleUnfinishedMetadata(const QString &folder)
{
    const QDir dir(folder);
    // AtomicFile's temporary names: "." + the file's name + "." + mkstemp's six characters.
    QFileInfoList left = dir.entryInfoList({QStringLiteral(".metadata.json.??????")}, QDir::Files | QDir::Hidden | QDir::System);
    // Links are left alone, and so is a file changed since this process started, as one of its own
    // saves may be about to rename it.
    left.removeIf([](const QFileInfo &file) { return file.isSymLink() || file.lastModified().toUTC() >= kProcessStarted; });
    if (left.isEmpty())
        return false;
    std::sort(left.begin(), left.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    const QFileInfo target(dir.filePath(QStringLiteral("metadata.json")));
    const QString id = dir.dirName();
    bool used = false;
    for (const QFileInfo &file : std::as_const(left)) {
        // A file no newer than the present "metadata.json" was overtaken by a later save and must
        // not replace it.
        if (!used && (!target.exists() || file.lastModified() > target.lastModified())) {
            QFile candidate(file.filePath());
            std::optional<VoiceRecord> record;
            if (candidate.open(QIODevice::ReadOnly))
                record = VoiceRecord::fromJsonBytes(candidate.readAll());
            candidate.close();
            // Parsing proves the file was written to its end, and the id must match the folder's
            // name. std::rename replaces an existing target in one step, where QFile::rename would
            // refuse to.
            if (record && record->id == id
                && std::rename(QFile::encodeName(file.filePath()).constData(), QFile::encodeName(target.filePath()).constData()) == 0) {
                used = true;
                qCWarning(AppLogger::general).noquote()
                    << QStringLiteral("Record %1: its metadata, written completely but left under a temporary name, is used").arg(id);
                // The temporary name no longer exists, so the removal below is skipped.
                continue;
            }
        }
        if (QFile::remove(file.filePath()))
            qCInfo(AppLogger::general).noquote() << QStringLiteral("Record %1: an unfinished metadata file was removed").arg(id);
    }
    return used;
}

bool isInterrupted(const QString &folder)
{
    const QDir dir(folder);
    return !dir.exists(QStringLiteral("metadata.json"))
           && (QFileInfo(dir.filePath(QStringLiteral("mic.wav"))).isFile()
               || QFileInfo(dir.filePath(QStringLiteral("speaker.wav"))).isFile());
}

// The isInterrupted() test keeps a folder that already has its metadata from being overwritten
// with a poorer record.
Result<VoiceRecord> recover(FileStorageManager &storage, const QString &id)
{
    const QString folder = storage.recordDirectory(id);
    if (folder.isEmpty() || !isInterrupted(folder))
        return Error{Error::Kind::NotFound, QStringLiteral("recovery.nothing"),
                     QStringLiteral("No interrupted recording in %1").arg(AppLogger::escaped(id))};

    VoiceRecord record;
    record.id = id;
    // The second part of the id between underscores is the start in seconds: "a_60_b" gives 60,
    // one minute after the epoch.
    const qint64 seconds = id.section(u'_', 1, 1).toLongLong();
    record.createdAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    record.status = RecordStatus::Completed;

    std::optional<WavFacts> mic;
    std::optional<WavFacts> speaker;
    // The pairs hold pointers so that the loop fills the two optionals above. A file that cannot
    // be repaired is logged and skipped, as the other may still carry the recording.
    for (const auto &[name, facts] : {std::pair{QStringLiteral("mic.wav"), &mic}, std::pair{QStringLiteral("speaker.wav"), &speaker}}) {
        const QString path = QDir(folder).filePath(name);
        if (!QFileInfo(path).isFile())
            continue;
        Result<WavFacts> repaired = repairWavHeader(path);
        if (!repaired) {
            qCWarning(AppLogger::general).noquote()
                << QStringLiteral("Recovery of %1: %2").arg(id, repaired.error().message);
            continue;
        }
        *facts = *repaired;
    }
    if (!mic && !speaker)
        return Error{Error::Kind::InvalidInput, QStringLiteral("recovery.noaudio"),
                     QStringLiteral("No readable audio file in %1").arg(id)};

    const WavFacts &primary = mic ? *mic : *speaker;
    record.sampleRate = primary.sampleRate;
    // Multiplying first keeps the milliseconds: 24000 samples at 16000 Hz give 1500, while
    // dividing first would give 1000.
    record.durationMs = primary.samples * 1000 / primary.sampleRate;
    record.hasSpeakerAudio = speaker.has_value();
    const QString when = QLocale().toString(record.createdAt.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
    record.title = LanguageManager::shared().localized(QStringLiteral("recovered_recording_title")).arg(when);
    // One span per file, without text yet: re-transcription fills it from the audio.
    for (const auto &[source, facts] : {std::pair{AudioSource::Microphone, &mic}, std::pair{AudioSource::Speaker, &speaker}}) {
        if (*facts && (*facts)->samples > 1)
            record.transcriptionBubbles.append(TranscriptionBubble(source, QString(), 0, (*facts)->samples * 1000 / (*facts)->sampleRate,
                                                                   1, (*facts)->samples));
    }
    // Measured before the metadata is written, so "metadata.json" is not part of the size.
    record.fileSizeBytes = storage.getDirectorySize(folder);
    QString error;
    // Comes last: as long as "metadata.json" is missing, isInterrupted() stays true and the
    // recovery can be tried again.
    if (!storage.saveMetadata(record, &error))
        return ioError(QStringLiteral("recovery.metadata"), error);
    qCWarning(AppLogger::general).noquote()
        << QStringLiteral("Recovered interrupted recording %1 from its audio files (%2 ms)").arg(id).arg(record.durationMs);
    return record;
}

} // namespace RecordRecovery
