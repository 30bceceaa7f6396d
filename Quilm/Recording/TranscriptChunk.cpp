/*
 * Cuts a saved transcript into per-speaker pieces of text and adds the speaker prefix used for
 * embedding. chunkTranscript makes one pass over the bubbles, gathering text until the speaker
 * changes or the text grows past the limit.
 */
#include "TranscriptChunk.h"

#include "TextUnits.h"

namespace TranscriptChunker {

namespace {

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QList<TranscriptChunk> chunkTranscript(const VoiceRecord &record)
{
    QList<TranscriptChunk> chunks;
    QString text;
    std::optional<QString> speaker;
    qint64 turnStart = 0;

    // Clears only the text: speaker and turnStart stay, so a long turn cut in several chunks gives
    // them all the same timestampMs.
    auto emitChunk = [&]() {
        chunks.append(TranscriptChunk{record.id, qint64(chunks.size()), trimSpacesAndTabs(text), speaker.value_or(QString()),
                                      turnStart, record.language});
        text.clear();
    };

    for (const TranscriptionBubble &bubble : record.transcriptionBubbles) {
        if (!speaker || bubble.source != *speaker) {
            if (!text.isEmpty())
                emitChunk();
            speaker = bubble.source;
            turnStart = bubble.startMs;
        }
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += bubble.text;
        // Tested after the whole bubble is added, so bubbles are not split and a chunk can exceed
        // the limit: 900 and 700 characters give one chunk of 1601.
        if (TextUnits::graphemeCount(text) > maxChunkCharacters)
            emitChunk();
    }
    if (!text.isEmpty())
        emitChunk();
    return chunks;
}

QString formatForEmbedding(const TranscriptChunk &chunk)
{
    return (chunk.speaker == QLatin1String("microphone") ? QStringLiteral("[You]: ") : QStringLiteral("[They]: ")) + chunk.text;
}

} // namespace TranscriptChunker
