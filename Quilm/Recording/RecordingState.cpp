/*
 * Turns recording states, sessions and bubble texts into what logs and views show: a text, a word
 * count or a status colour.
 */
#include "RecordingState.h"

QString RecordingSession::formattedTime() const
{
    return RecordingFormat::formatTime(elapsedTime);
}

RecordingState RecordingState::error(const QString &message)
{
    RecordingState state(Kind::error);
    state.m_message = message;
    return state;
}

// The id is printed without braces, as the state manager's own log lines print it, so one search
// finds both.
QString RecordingState::description() const
{
    const auto withSession = [this](const char *name) {
        return QStringLiteral("%1(%2)").arg(QLatin1String(name),
                                            m_session ? m_session->id.toString(QUuid::WithoutBraces) : QString());
    };
    switch (m_kind) {
    case Kind::recording: return withSession("recording");
    case Kind::paused: return withSession("paused");
    case Kind::saving: return withSession("saving");
    case Kind::saved: return withSession("saved");
    case Kind::error: return QStringLiteral("error(%1)").arg(m_message);
    case Kind::loading: return QStringLiteral("loading");
    case Kind::idle: break;
    }
    return QStringLiteral("idle");
}

namespace RecordingFormat {

QString formatTime(double seconds)
{
    // Negative input and NaN fail the comparison and count as 0.
    const qint64 s = seconds > 0 ? static_cast<qint64>(seconds) : 0;
    // 3599.9 is cut to 3599 and gives "59:59"; 3725.9 is cut to 3725 and gives "1:02:05", the
    // hours unpadded.
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", (s % 3600) / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

qsizetype wordCount(const QStringList &bubbleTexts)
{
    qsizetype count = 0;
    // Only the space character separates words, so two words joined by a line break count as one.
    for (const QString &text : bubbleTexts)
        count += text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    return count;
}

RecordingStatusColor statusColor(const RecordingState &state)
{
    // With no default label, a compiler that checks switches can point out a Kind added later and
    // not mapped here.
    switch (state.kind()) {
    case RecordingState::Kind::recording: return RecordingStatusColor::recording;
    case RecordingState::Kind::paused: return RecordingStatusColor::paused;
    case RecordingState::Kind::saving: return RecordingStatusColor::processing;
    case RecordingState::Kind::saved: return RecordingStatusColor::success;
    case RecordingState::Kind::error: return RecordingStatusColor::error;
    case RecordingState::Kind::loading: return RecordingStatusColor::loading;
    case RecordingState::Kind::idle: break;
    }
    return RecordingStatusColor::neutral;
}

} // namespace RecordingFormat
