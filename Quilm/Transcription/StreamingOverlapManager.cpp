/*
 * Decides which words of a new chunk text are shown. A phrase repeated at the text's end is
 * removed first, then the head is compared with the words last let through for the same source,
 * and what remains joins that history. The comparison goes through the overlap detector, with a
 * phrase search as the fallback when its answer is not confident or too long.
 */
#include "StreamingOverlapManager.h"

#include "LevenshteinOverlapDetector.h"
#include "TextUnits.h"

#include <algorithm>
#include <cmath>

QString StreamingOverlapManager::deduplicate(const QString &newText, AudioSource source, double overlapSpeechSeconds)
{
    QStringList tokens = TextUnits::splitOnWhitespace(newText);
    if (tokens.isEmpty())
        return newText;
    tokens = filterConsecutiveRepeats(tokens);

    QStringList &history = m_emittedWords[AudioSources::index(source)];
    // The words the carried-over speech can hold at most; a longer match is a repeat in new speech.
    const qsizetype mostRepeated = std::isfinite(overlapSpeechSeconds)
                                       ? qsizetype(std::ceil(std::max(0.0, overlapSpeechSeconds) * maxWordsPerSecond))
                                       : tokens.size();
    QStringList kept;
    // The bound rounds up: 1.5 s of carried-over speech allows 6 words and 0.1 s allows 1. A bound
    // of 0 skips both comparisons.
    if (history.isEmpty() || mostRepeated == 0) {
        kept = tokens;
    } else {
        const OverlapResult overlap = LevenshteinOverlapDetector::findBestOverlap(history, tokens);
        if (overlap.isConfident && overlap.overlapLength > 0 && overlap.overlapLength <= mostRepeated)
            kept = tokens.mid(overlap.overlapLength);
        else
            kept = filterAgainstEmitted(tokens, history, mostRepeated);
    }
    // A text removed completely leaves the history as it was.
    if (kept.isEmpty())
        return {};
    history.append(kept);
    if (history.size() > maxEmittedWords)
        history = history.mid(history.size() - maxEmittedWords);
    return kept.join(u' ');
}

void StreamingOverlapManager::reset()
{
    m_emittedWords = {};
}

QStringList StreamingOverlapManager::emittedWords(AudioSource source) const
{
    return m_emittedWords[AudioSources::index(source)];
}

QStringList StreamingOverlapManager::filterConsecutiveRepeats(const QStringList &tokens)
{
    const qsizetype n = tokens.size();
    // Two copies of the shortest phrase considered, three words, need six tokens.
    if (n < 6)
        return tokens;
    // The longest phrase is tried first and one copy is removed: "we can go we can go" becomes "we
    // can go".
    for (qsizetype length = n / 2; length >= 3; --length) {
        if (phrasesMatch(tokens.mid(n - length), tokens.mid(n - 2 * length, length)))
            return tokens.mid(0, n - length);
    }
    return tokens;
}

QStringList StreamingOverlapManager::filterAgainstEmitted(const QStringList &tokens, const QStringList &history,
                                                          qsizetype mostRepeated)
{
    const QStringList recent = history.size() > 20 ? history.mid(history.size() - 20) : history;
    const qsizetype n = tokens.size();
    for (qsizetype i = 0; i < std::min<qsizetype>(n, 10); ++i) {
        const qsizetype prefixLength = std::min(n, i + 3);
        if (prefixLength < 3 || recent.size() < 3)
            continue;
        // Prefixes grow from three words, and one is cut only if words remain after it. With "see
        // you on monday" in the history, "you on monday then" becomes "then".
        if (i + 3 <= mostRepeated && containsPhrase(recent, tokens.mid(0, prefixLength)) && n > i + 3)
            return tokens.mid(i + 3);
    }
    return tokens;
}

bool StreamingOverlapManager::phrasesMatch(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    int equal = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (LevenshteinOverlapDetector::tokensEqual(a.at(i), b.at(i)))
            ++equal;
    }
    // Three or four words must all match, since 2/3 and 3/4 are under 0.8; five words allow one
    // miss.
    return float(equal) / float(a.size()) >= 0.8f;
}

bool StreamingOverlapManager::containsPhrase(const QStringList &list, const QStringList &phrase)
{
    const qsizetype k = phrase.size();
    if (list.size() < k)
        return false;
    for (qsizetype start = 0; start + k <= list.size(); ++start) {
        if (phrasesMatch(list.mid(start, k), phrase))
            return true;
    }
    return false;
}
