/*
 * Converts a recording between memory and its stored JSON, and builds the short texts that
 * describe it. toJson gathers the JSON of the bubbles and analyses, and toJsonBytes turns the
 * result into bytes. Reading goes the other way: fromJsonBytes parses the object and fromJson
 * checks it field by field. Damage there either stops the read with an error or is repaired with a
 * warning, depending on the field.
 */
#include "VoiceRecord.h"

#include "LocalFormat.h"

#include "RecordJson.h"
#include "TextUnits.h"

#include <QJsonArray>
#include <QLocale>

namespace RecordStatuses {

// These texts are the stored form, so changing one makes fromJson read existing files as unknown
// status. Completed leaves through the break, which gives the function a return value on every
// path.
QString rawValue(RecordStatus status)
{
    switch (status) {
    case RecordStatus::Recording: return QStringLiteral("recording");
    case RecordStatus::Error: return QStringLiteral("error");
    case RecordStatus::Completed: break;
    }
    return QStringLiteral("completed");
}

// Inverts rawValue by trying each status, so the texts are spelled in one place. A new status must
// be added to this list as well, or it would be written but not recognised when read. The match is
// exact: "Completed" gives nullopt.
std::optional<RecordStatus> fromRawValue(const QString &raw)
{
    for (RecordStatus s : {RecordStatus::Recording, RecordStatus::Completed, RecordStatus::Error}) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

} // namespace RecordStatuses

QString VoiceRecord::previewText() const
{
    QStringList pieces;
    // The labels and the joining spaces count towards the 80 characters: one bubble "Hello"
    // becomes "You: Hello", which uses 10.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, transcriptionBubbles.size()); ++i) {
        const TranscriptionBubble &b = transcriptionBubbles.at(i);
        const QString label = b.source == QLatin1String("speaker") ? QStringLiteral("They") : QStringLiteral("You");
        pieces << label + QStringLiteral(": ") + b.text;
    }
    constexpr qsizetype limit = 80;
    return TextUnits::leadingGraphemes(pieces.join(QLatin1Char(' ')), limit);
}

QString VoiceRecord::formattedDuration() const
{
    // Whole-number division drops the part second: 3725900 ms gives 62 minutes and 3725 % 60 = 5
    // seconds, so "62:05". From 100 minutes on, the text simply grows wider.
    const qint64 minutes = durationMs / 60000;
    const qint64 seconds = (durationMs / 1000) % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString VoiceRecord::formattedFileSize() const
{
    return LocalFormat::dataSize(fileSizeBytes);
}

// Optional fields are written only when set, and a missing key reads back as unset. Both lists are
// written even when empty; fromJson refuses a record without the bubble list.
QJsonObject VoiceRecord::toJson() const
{
    QJsonObject o;
    QJsonArray analysesJson;
    for (const AnalysisItem &a : analyses)
        analysesJson.append(a.toJson());
    QJsonArray bubblesJson;
    for (const TranscriptionBubble &b : transcriptionBubbles)
        bubblesJson.append(b.toJson());
    o.insert(QStringLiteral("analyses"), analysesJson);
    o.insert(QStringLiteral("createdAt"), RecordJson::formatDate(createdAt));
    o.insert(QStringLiteral("durationMs"), durationMs);
    if (eventId)
        o.insert(QStringLiteral("eventId"), *eventId);
    if (eventTitle)
        o.insert(QStringLiteral("eventTitle"), *eventTitle);
    o.insert(QStringLiteral("fileSizeBytes"), fileSizeBytes);
    o.insert(QStringLiteral("hasSpeakerAudio"), hasSpeakerAudio);
    o.insert(QStringLiteral("id"), id);
    if (language)
        o.insert(QStringLiteral("language"), *language);
    if (meetingType)
        o.insert(QStringLiteral("meetingType"), MeetingTypes::rawValue(*meetingType));
    o.insert(QStringLiteral("sampleRate"), sampleRate);
    o.insert(QStringLiteral("status"), RecordStatuses::rawValue(status));
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("transcriptionBubbles"), bubblesJson);
    if (transcriptIncomplete)
        o.insert(QStringLiteral("transcriptIncomplete"), true);
    return o;
}

QByteArray VoiceRecord::toJsonBytes() const
{
    return RecordJson::toBytes(toJson());
}

// Fills a local record, so a failure returns nullopt and not a half-read recording. Warnings are
// appended to the caller's list without clearing it, and some may already be there when a later
// bubble makes the read fail.
std::optional<VoiceRecord> VoiceRecord::fromJson(const QJsonObject &o, QString *error, QStringList *warnings)
{
    using namespace RecordJson;
    VoiceRecord r;
    // Status and meeting type are read as plain text first, because an unknown text is repaired
    // further down while a missing status fails here.
    QString statusText;
    std::optional<QString> meetingTypeText;
    if (!requireString(o, QStringLiteral("id"), r.id, error) || !requireString(o, QStringLiteral("title"), r.title, error)
        || !requireDate(o, QStringLiteral("createdAt"), r.createdAt, error)
        || !requireInteger(o, QStringLiteral("durationMs"), r.durationMs, error)
        || !requireInteger(o, QStringLiteral("sampleRate"), r.sampleRate, error)
        || !optionalString(o, QStringLiteral("language"), r.language, error)
        || !requireBool(o, QStringLiteral("hasSpeakerAudio"), r.hasSpeakerAudio, error)
        || !requireInteger(o, QStringLiteral("fileSizeBytes"), r.fileSizeBytes, error)
        || !requireString(o, QStringLiteral("status"), statusText, error)
        || !optionalString(o, QStringLiteral("eventId"), r.eventId, error)
        || !optionalString(o, QStringLiteral("meetingType"), meetingTypeText, error)
        || !optionalString(o, QStringLiteral("eventTitle"), r.eventTitle, error))
        return std::nullopt;

    const QJsonValue incomplete = o.value(QStringLiteral("transcriptIncomplete"));
    // Absent and null both keep the default false. Any other type fails the record, so the number
    // 1 or the text "true" is not accepted.
    if (!incomplete.isUndefined() && !incomplete.isNull()) {
        if (!incomplete.isBool()) {
            fail(error, QStringLiteral("\"transcriptIncomplete\" is not a boolean"));
            return std::nullopt;
        }
        r.transcriptIncomplete = incomplete.toBool();
    }

    // A status or meeting type this build does not know (a newer version's, or a damaged one) must
    // not hide the whole recording: keep the record and note the repair.
    if (const auto status = RecordStatuses::fromRawValue(statusText)) {
        r.status = *status;
    } else {
        // Set explicitly because the field would otherwise keep its default, Completed, and the
        // record would pass for a finished one.
        r.status = RecordStatus::Error;
        if (warnings)
            *warnings << QStringLiteral("unknown status \"%1\" read as error").arg(statusText);
    }
    if (meetingTypeText) {
        r.meetingType = MeetingTypes::fromRawValue(*meetingTypeText);
        if (!r.meetingType && warnings)
            *warnings << QStringLiteral("unknown meeting type \"%1\" dropped").arg(*meetingTypeText);
    }

    const QJsonValue bubbles = o.value(QStringLiteral("transcriptionBubbles"));
    // An empty list is accepted; an absent or null one is reported as missing, and any other type
    // as not a list.
    if (!bubbles.isArray()) {
        fail(error, bubbles.isUndefined() || bubbles.isNull() ? QStringLiteral("missing \"transcriptionBubbles\"")
                                                              : QStringLiteral("\"transcriptionBubbles\" is not a list"));
        return std::nullopt;
    }
    const QJsonArray bubbleArray = bubbles.toArray();
    for (qsizetype i = 0; i < bubbleArray.size(); ++i) {
        // Collected separately so the position can be put in front of it. Positions count from 0:
        // a bad third bubble is reported as "bubble 2: ...".
        QString bubbleError;
        std::optional<TranscriptionBubble> bubble = TranscriptionBubble::fromJson(bubbleArray.at(i), &bubbleError);
        if (!bubble) {
            fail(error, QStringLiteral("bubble %1: %2").arg(i).arg(bubbleError));
            return std::nullopt;
        }
        r.transcriptionBubbles.append(std::move(*bubble));
    }

    const QJsonValue analyses = o.value(QStringLiteral("analyses"));
    if (!analyses.isUndefined() && !analyses.isNull()) {
        if (!analyses.isArray()) {
            fail(error, QStringLiteral("\"analyses\" is not a list"));
            return std::nullopt;
        }
        const QJsonArray analysisArray = analyses.toArray();
        // The number in a warning is the position in the stored list, not in r.analyses. With
        // items 0 and 2 good and 1 bad, r.analyses holds two items and the warning names analysis
        // 1. Without a warnings list the item is dropped silently.
        for (qsizetype i = 0; i < analysisArray.size(); ++i) {
            QString analysisError;
            QString repair;
            if (std::optional<AnalysisItem> item = AnalysisItem::fromStoredJson(analysisArray.at(i), &analysisError, &repair)) {
                r.analyses.append(std::move(*item));
                if (!repair.isEmpty() && warnings)
                    *warnings << repair;
            } else if (warnings) {
                *warnings << QStringLiteral("analysis %1 dropped: %2").arg(i).arg(analysisError);
            }
        }
    }
    return r;
}

std::optional<VoiceRecord> VoiceRecord::fromJsonBytes(const QByteArray &bytes, QString *error, QStringList *warnings)
{
    const std::optional<QJsonObject> object = RecordJson::parseObject(bytes, error);
    return object ? fromJson(*object, error, warnings) : std::nullopt;
}
