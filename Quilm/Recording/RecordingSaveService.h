#pragma once

#include "SharedInstance.h"

#include "RecordingData.h"
#include "VoiceRecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class FileStoring;
class RecordsRepository;

/**
 * @brief Turns a finished recording into a saved record: measures its folder, picks its title,
 * writes "metadata.json", hands it to the record store and, when asked for, to the knowledge base.
 *
 * The title generator (TitleGenerating) and the recordings indexer (RecordIndexing) are the ones
 * the application installed; without them titles come from the transcript and nothing is indexed.
 */
class RecordingSaveService : public SharedInstance<RecordingSaveService>
{
public:
    using Completion = std::function<void(const std::optional<VoiceRecord> &record, const QString &error)>;

    static constexpr int sampleRate = 48000;

    /** @brief Null collaborators stand for the shared file storage and record store. */
    explicit RecordingSaveService(FileStoring *storage = nullptr, RecordsRepository *repository = nullptr);



    /**
     * @brief Saves @p data: the file work in the background, the record store on @p context's
     * thread, then @p done there (not called when @p context is gone).
     */
    void save(const RecordingData &data, QObject *context, Completion done);

    /** @brief The record built from @p data with "metadata.json" written; nullopt with @p error. */
    [[nodiscard]] std::optional<VoiceRecord> writeRecord(const RecordingData &data, QString *error) const;

    /** @brief The first six words of the first bubble, at most 40 characters; else "Untitled Recording". */
    [[nodiscard]] static QString simpleTitleFallback(const QList<TranscriptionBubble> &bubbles);
    [[nodiscard]] QString generateTitle(const QList<TranscriptionBubble> &bubbles,
                                        const std::optional<QString> &language) const;

private:
    FileStoring &storage() const;
    RecordsRepository &repository() const;

    FileStoring *m_storage;
    RecordsRepository *m_repository;
};
