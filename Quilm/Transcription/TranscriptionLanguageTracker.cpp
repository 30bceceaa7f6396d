/*
 * Decides the language of a session by votes and keeps the recent text of each stream as context.
 * A report has to pass the checks on source, length and confidence to count, and the first
 * language with enough votes stays until it is forced or reset. One mutex covers the language,
 * votes and contexts, and getters return copies.
 */
#include "TranscriptionLanguageTracker.h"

#include "AppLogger.h"
#include "TextUnits.h"

#include <cmath>

TranscriptionLanguageTracker::TranscriptionLanguageTracker() = default;

void TranscriptionLanguageTracker::updateLanguageWithConfidence(const std::optional<QString> &language, float confidence,
                                                                double audioDuration, AudioSource source)
{
    QMutexLocker lock(&m_mutex);
    if (!language || language->isEmpty())
        return;
    if (source == AudioSource::Microphone && !m_languageVotes.isEmpty())
        return;
    if (m_globalLanguage)
        return;
    // Written as a negated comparison so that NaN is rejected too; the confidence check does the
    // same.
    if (!(audioDuration >= minDuration))
        return;
    if (!(confidence >= minConfidence))
        return;
    // With one vote required, a single report of 0.8 over 4 seconds locks its language.
    const int votes = ++m_languageVotes[*language];
    if (votes >= votesRequired) {
        m_globalLanguage = *language;
        qCDebug(AppLogger::transcription).noquote() << "LANGUAGE LOCKED:" << *language;
    }
}

std::optional<QString> TranscriptionLanguageTracker::getLanguage(AudioSource) const
{
    QMutexLocker lock(&m_mutex);
    return m_globalLanguage;
}

void TranscriptionLanguageTracker::forceLanguage(const QString &language, const QString &)
{
    QMutexLocker lock(&m_mutex);
    if (m_globalLanguage == language)
        return;
    // Unlike a vote, this replaces a language already locked.
    m_globalLanguage = language;
    m_languageVotes.clear();
    m_languageVotes.insert(language, 1);
}

void TranscriptionLanguageTracker::addContext(const QString &text, AudioSource source)
{
    if (text.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    QString buffer = m_contextBuffers[AudioSources::index(source)];
    if (!buffer.isEmpty())
        buffer.append(u' ');
    buffer.append(text);

    QStringList units = TextUnits::graphemes(buffer);
    if (units.size() > maxContextLength) {
        units = units.mid(units.size() - maxContextLength);
        for (qsizetype i = 0; i < units.size(); ++i) {
            if (TextUnits::isSentenceEnd(units.at(i))) {
                // Of 250 clusters the last 200 stay; a full stop at index 30 leaves 169. A mark at
                // the very end is ignored, as cutting there would empty the context.
                if (i != units.size() - 1)
                    units = units.mid(i + 1);
                break;
            }
        }
        buffer = TextUnits::trimmedSpacesAndTabs(units.join(QString()));
    }
    m_contextBuffers[AudioSources::index(source)] = buffer;
}

std::optional<QString> TranscriptionLanguageTracker::getContext(AudioSource source) const
{
    QMutexLocker lock(&m_mutex);
    const QString buffer = m_contextBuffers[AudioSources::index(source)];
    if (buffer.isEmpty())
        return std::nullopt;
    return buffer;
}

void TranscriptionLanguageTracker::reset()
{
    QMutexLocker lock(&m_mutex);
    m_globalLanguage.reset();
    m_languageVotes.clear();
    m_contextBuffers = {};
}

QHash<QString, int> TranscriptionLanguageTracker::languageVotes() const
{
    QMutexLocker lock(&m_mutex);
    return m_languageVotes;
}
