/*
 * Turns a transcript bubble into its live form and into stored JSON and back. Reading fills the
 * gaps left by files that lack the newer keys.
 */
#include "TranscriptionBubble.h"

#include "RecordJson.h"

Transcription TranscriptionBubble::toTranscription(const QDateTime &recordingStartTime) const
{
    return Transcription(text, audioSource(), recordingStartTime.addMSecs(startMs));
}

QJsonObject TranscriptionBubble::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("startMs"), startMs);
    o.insert(QStringLiteral("endMs"), endMs);
    o.insert(QStringLiteral("startSampleIndex"), startSampleIndex);
    o.insert(QStringLiteral("endSampleIndex"), endSampleIndex);
    return o;
}

// The conditions run in order and stop at the first failure, so a partly filled bubble is not
// returned.
std::optional<TranscriptionBubble> TranscriptionBubble::fromJson(const QJsonValue &value, QString *error)
{
    using namespace RecordJson;
    if (!value.isObject()) {
        fail(error, QStringLiteral("bubble is not an object"));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    TranscriptionBubble b;
    std::optional<qint64> start, legacyStart, end, startSample, endSample;
    if (!requireString(o, QStringLiteral("source"), b.source, error) || !requireString(o, QStringLiteral("text"), b.text, error)
        || !optionalInteger(o, QStringLiteral("startMs"), start, error)
        || !optionalInteger(o, QStringLiteral("timestampMs"), legacyStart, error)
        || !optionalInteger(o, QStringLiteral("endMs"), end, error)
        || !optionalInteger(o, QStringLiteral("startSampleIndex"), startSample, error)
        || !optionalInteger(o, QStringLiteral("endSampleIndex"), endSample, error))
        return std::nullopt;
    // startMs wins over the older timestampMs when both are present. The end falls back to the
    // start, so a bubble holding only timestampMs 5000 spans 5000 to 5000.
    b.startMs = start ? *start : legacyStart.value_or(0);
    b.endMs = end.value_or(b.startMs);
    // Missing sample positions become 0, which makes hasSampleSpan() false.
    b.startSampleIndex = startSample.value_or(0);
    b.endSampleIndex = endSample.value_or(0);
    return b;
}
