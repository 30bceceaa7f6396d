#pragma once

// Generated libraries of saved recordings for the benchmarks and the window tests: meetings of varied length and
// wording from a seed (English and Russian words, both sides speaking), written as the record
// store writes them: one folder with "metadata.json" per record and "records.json" naming them all.
#include "FileStorageManager.h"
#include "RecordsIndex.h"
#include "VoiceRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

namespace LibraryFixture {

inline const QStringList &words()
{
    static const QStringList list = QStringLiteral(
        "budget review quarter release plan hiring design customer contract invoice server outage "
        "migration roadmap deadline estimate feature backlog sprint demo feedback pricing partner "
        "launch marketing support ticket report numbers meeting agenda decision follow team "
        "we they should could next week Friday Monday because think agree maybe later today "
        "бюджет отчёт релиз клиент договор сроки команда встреча решение неделя пятница задача "
        "сервер оценка запуск поддержка продажи план ошибка проверка дизайн")
                                        .split(QLatin1Char(' '));
    return list;
}

/** @brief @p count records from @p seed: 20 to 120 bubbles each of 5 to 25 words, newest first. */
inline QList<VoiceRecord> generate(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    const QStringList &vocabulary = words();
    const QStringList languages{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("de")};
    QList<VoiceRecord> records;
    records.reserve(count);
    const qint64 start = 1700000000;
    for (int i = 0; i < count; ++i) {
        const qint64 created = start - qint64(i) * 3600;
        VoiceRecord record{.id = QStringLiteral("rec_%1_%2").arg(created).arg(QString::number(i, 16).rightJustified(8, u'0')),
                           .title = QStringLiteral("%1 %2 %3").arg(vocabulary.at(random.bounded(vocabulary.size())),
                                                                  vocabulary.at(random.bounded(vocabulary.size()))).arg(i),
                           .createdAt = QDateTime::fromSecsSinceEpoch(created, Qt::UTC)};
        record.language = languages.at(random.bounded(languages.size()));
        record.hasSpeakerAudio = random.bounded(2) == 1;
        const int bubbles = 20 + random.bounded(101);
        qint64 ms = 0;
        for (int b = 0; b < bubbles; ++b) {
            QStringList said;
            const int n = 5 + random.bounded(21);
            for (int w = 0; w < n; ++w)
                said << vocabulary.at(random.bounded(vocabulary.size()));
            const qint64 length = 1000 + random.bounded(9000);
            record.transcriptionBubbles << TranscriptionBubble(random.bounded(2) ? AudioSource::Speaker : AudioSource::Microphone,
                                                               said.join(QLatin1Char(' ')) + QLatin1Char('.'), ms, ms + length,
                                                               ms * 48, (ms + length) * 48);
            ms += length + 200;
        }
        record.durationMs = ms;
        record.fileSizeBytes = ms * 96;
        records.append(std::move(record));
    }
    return records;
}

/** @brief Writes @p records under @p dataFolder as the record store keeps them; false on a write error. */
inline bool write(const QString &dataFolder, const QList<VoiceRecord> &records, QString *error)
{
    FileStorageManager storage(dataFolder);
    RecordsIndex index;
    for (const VoiceRecord &record : records) {
        if (storage.createRecordingDirectory(record.id, error).isEmpty() || !storage.saveMetadata(record, error))
            return false;
        index.records.append(RecordIndexItem::fromRecord(record));
        index.totalSizeBytes += record.fileSizeBytes;
    }
    return FileStorageManager::writeFileAtomically(storage.recordsIndexURL(), index.toJsonBytes(), error);
}

/** Every file of the records index and the recordings under @p dataFolder, with its size and time:
 *  equal lists say nothing of the library was rewritten, added or left behind. */
inline QStringList files(const QString &dataFolder)
{
    QStringList files;
    const QDir data(dataFolder);
    QDirIterator it(data.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        const QString path = data.relativeFilePath(file.filePath());
        if (path.startsWith(QLatin1String("recordings/")) || file.fileName().contains(QLatin1String("records.json")))
            files << QStringLiteral("%1 %2 %3").arg(path).arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

} // namespace LibraryFixture
