#pragma once

#include "VoiceRecord.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

/**
 * @brief The place of the recordings on disk and the file operations on one record folder.
 * Paths are local file paths. Operations that can fail return false / none / an empty path and
 * set @p error. Ids are checked with RecordId::isValid before any path is built from them.
 */
class FileStoring
{
public:
    virtual ~FileStoring() = default;

    /** @brief Path of the "recordings" folder. */
    [[nodiscard]] virtual QString recordingsURL() const = 0;
    /** @brief Path of "records.json". */
    [[nodiscard]] virtual QString recordsIndexURL() const = 0;
    /** @brief Creates (if needed) and returns the record folder; empty on failure. */
    virtual QString createRecordingDirectory(const QString &id, QString *error = nullptr) = 0;
    virtual bool saveAudioFile(const QVector<float> &samples, int sampleRate, const QString &path,
                               QString *error = nullptr) = 0;
    /** @brief Writes the record's "metadata.json" (temporary file + rename); the folder must exist. */
    virtual bool saveMetadata(const VoiceRecord &record, QString *error = nullptr) = 0;
    virtual std::optional<VoiceRecord> loadMetadata(const QString &id, QString *error = nullptr) = 0;
    /** @brief Removes the record folder; fails when it is missing. */
    virtual bool deleteRecording(const QString &id, QString *error = nullptr) = 0;
    /** @brief Bytes of every file below @p path, hidden ones included; 0 when it cannot be read. */
    [[nodiscard]] virtual qint64 getDirectorySize(const QString &path) const = 0;
    /** @brief Names of the folders in "recordings" that are record ids, in listing order. */
    [[nodiscard]] virtual QStringList listRecordingIDs() const = 0;
};
