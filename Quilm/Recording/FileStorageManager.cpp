/*
 * Keeps each recording in its own folder under "recordings" and reports a failure as false, an
 * empty path or no value, plus a text for callers that ask for one. Operations that take an id go
 * through recordDirectory, whose empty result means a malformed id and must be tested before the
 * disk is touched. For a new recording createRecordingDirectory comes first, since neither
 * saveAudioFile nor saveMetadata makes the folder. The two paths fixed at construction are the
 * only state the methods share.
 */
#include "FileStorageManager.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "AtomicFile.h"
#include "RecordId.h"
#include "RecordJson.h"
#include "WavEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {


using RecordJson::fail;

QString invalidId(const QString &id)
{
    return QStringLiteral("Invalid record id \"%1\"").arg(id);
}

} // namespace

// The second path is built from the first, so m_appSupport must stay declared before m_recordings.
// A failed mkpath is only logged: the object still exists, and later operations report their own
// errors.
FileStorageManager::FileStorageManager(const QString &appSupportPath)
    : m_appSupport(QDir::cleanPath(appSupportPath))
    , m_recordings(m_appSupport + QStringLiteral("/recordings"))
{
    if (QDir().mkpath(m_recordings))
        qCDebug(AppLogger::general).noquote() << QStringLiteral("Storage directory ready: %1").arg(m_recordings);
    else
        qCWarning(AppLogger::general).noquote() << QStringLiteral("❌ Failed to create storage directory: %1").arg(m_recordings);
}

QString FileStorageManager::recordsIndexURL() const
{
    return m_appSupport + QStringLiteral("/records.json");
}

QString FileStorageManager::recordDirectory(const QString &id) const
{
    if (!RecordId::isValid(id))
        return {};
    // A valid id holds only letters, digits and underscores, so it adds exactly one path
    // component.
    return m_recordings + QLatin1Char('/') + id;
}

QString FileStorageManager::createRecordingDirectory(const QString &id, QString *error)
{
    const QString folder = recordDirectory(id);
    if (folder.isEmpty()) {
        fail(error, invalidId(id));
        return {};
    }
    // mkpath also succeeds when the folder already exists, so a repeated call returns the same
    // path.
    if (!QDir().mkpath(folder)) {
        fail(error, QStringLiteral("Cannot create folder %1").arg(folder));
        return {};
    }
    return folder;
}

bool FileStorageManager::writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    if (Result<void> written = AtomicFile::write(path, bytes); !written)
        return fail(error, written.error().message);
    return true;
}

bool FileStorageManager::saveAudioFile(const QVector<float> &samples, int sampleRate, const QString &path, QString *error)
{
    const QByteArray bytes = WavEncoder::encode(samples, sampleRate);
    // The encoder signals refusal with an empty array. Testing it before the file is opened keeps
    // refused samples from truncating an existing recording.
    if (bytes.isEmpty())
        return fail(error, QStringLiteral("Audio too long or sample rate out of range for a WAV file"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return fail(error, file.errorString());
    file.close();
    qCDebug(AppLogger::audio).noquote()
        << QStringLiteral("Audio saved: %1, size: %2 bytes").arg(QFileInfo(path).fileName()).arg(bytes.size());
    return true;
}

bool FileStorageManager::saveMetadata(const VoiceRecord &record, QString *error)
{
    const QString folder = recordDirectory(record.id);
    if (folder.isEmpty())
        return fail(error, invalidId(record.id));
    if (!QFileInfo(folder).isDir())
        return fail(error, QStringLiteral("Record folder %1 does not exist").arg(folder));
    return writeFileAtomically(folder + QStringLiteral("/metadata.json"), record.toJsonBytes(), error);
}

std::optional<VoiceRecord> FileStorageManager::loadMetadata(const QString &id, QString *error)
{
    const QString folder = recordDirectory(id);
    if (folder.isEmpty()) {
        fail(error, invalidId(id));
        return std::nullopt;
    }
    QFile file(folder + QStringLiteral("/metadata.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, file.errorString());
        return std::nullopt;
    }
    QStringList warnings;
    std::optional<VoiceRecord> record = VoiceRecord::fromJsonBytes(file.readAll(), error, &warnings);
    // Warnings do not fail the load, and they are logged even when parsing gave no record.
    for (const QString &warning : std::as_const(warnings))
        qCInfo(AppLogger::general).noquote() << QStringLiteral("Record %1: %2").arg(id, warning);
    if (record && record->id != id) {
        // The folder name is the record's identity on disk; a copied or edited file must not make
        // later saves and deletes act on another folder.
        fail(error, QStringLiteral("metadata.json names record \"%1\"").arg(record->id));
        return std::nullopt;
    }
    return record;
}

bool FileStorageManager::deleteRecording(const QString &id, QString *error)
{
    const QString folder = recordDirectory(id);
    if (folder.isEmpty())
        return fail(error, invalidId(id));
    // isDir follows links, so the link test has to come first. QFile::remove then drops the link
    // itself and leaves its target alone.
    const QFileInfo info(folder);
    // A symbolic link named like a record must not lead the recursive removal elsewhere.
    if (info.isSymLink()) {
        if (!QFile::remove(folder))
            return fail(error, QStringLiteral("Cannot remove %1").arg(folder));
    } else {
        // removeRecursively reports success for a folder that does not exist, so a missing record
        // has to be caught here.
        if (!info.isDir())
            return fail(error, QStringLiteral("Record folder %1 does not exist").arg(folder));
        // Removal carries on past an entry it cannot delete, so after a failure part of the folder
        // may already be gone.
        if (!QDir(folder).removeRecursively())
            return fail(error, QStringLiteral("Cannot remove %1").arg(folder));
    }
    qCInfo(AppLogger::general).noquote() << QStringLiteral("Recording deleted: %1").arg(id);
    return true;
}

qint64 FileStorageManager::getDirectorySize(const QString &path) const
{
    return AppDataFolder::directorySize(path, AppDataFolder::HiddenFiles::Counted);
}

QStringList FileStorageManager::listRecordingIDs() const
{
    QStringList ids;
    const QFileInfoList entries = QDir(m_recordings).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // Only the prefix is tested here; the full id form is checked when a listed name is passed
        // to loadMetadata or deleteRecording.
        if (!entry.isSymLink() && entry.fileName().startsWith(QLatin1String("rec_")))
            ids << entry.fileName();
    }
    return ids;
}

FileStorageManager *FileStorageManager::makeShared()
{
    return new FileStorageManager(AppDataFolder::quilmApplicationSupport());
}
