#pragma once

#include "SharedInstance.h"

#include "FileStoring.h"

#include <QString>

/**
 * @brief The record file storage under the application data folder: "recordings/<id>/" folders
 * and "records.json".
 */
class FileStorageManager : public FileStoring, public SharedInstance<FileStorageManager>
{
public:

    /** @brief A storage rooted at @p appSupportPath (the shared one uses the application data folder). */
    explicit FileStorageManager(const QString &appSupportPath);

    [[nodiscard]] QString appSupportURL() const { return m_appSupport; }
    [[nodiscard]] QString recordingsURL() const override { return m_recordings; }
    [[nodiscard]] QString recordsIndexURL() const override;
    /** @brief The record folder for @p id, or empty when the id is not a valid record id. */
    [[nodiscard]] QString recordDirectory(const QString &id) const;

    QString createRecordingDirectory(const QString &id, QString *error = nullptr) override;
    bool saveAudioFile(const QVector<float> &samples, int sampleRate, const QString &path,
                       QString *error = nullptr) override;
    bool saveMetadata(const VoiceRecord &record, QString *error = nullptr) override;
    std::optional<VoiceRecord> loadMetadata(const QString &id, QString *error = nullptr) override;
    bool deleteRecording(const QString &id, QString *error = nullptr) override;
    [[nodiscard]] qint64 getDirectorySize(const QString &path) const override;
    [[nodiscard]] QStringList listRecordingIDs() const override;

    /** @brief Writes @p bytes to @p path through a temporary file and a rename. */
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

private:
    QString m_appSupport;
    QString m_recordings;

private:
    friend class SharedInstance<FileStorageManager>;
    static FileStorageManager *makeShared();
};
