/*
 * Finds how many words at the end of one list return at the start of the next, tolerating small
 * spelling differences. findBestOverlap() scores each candidate length with wordDistance(), whose
 * substitution cost in turn compares two words grapheme by grapheme. Both levels share the
 * editDistance() template.
 */
#include "LevenshteinOverlapDetector.h"

#include "TextUnits.h"

#include <algorithm>
#include <limits>
#include <vector>

QString LevenshteinOverlapDetector::normalForm(const QString &token)
{
    return TextUnits::trimPunctuation(token.toLower());
}

bool LevenshteinOverlapDetector::tokensEqual(const QString &a, const QString &b)
{
    return normalForm(a) == normalForm(b);
}

namespace {

// Levenshtein distance with unit insertions and deletions and a caller-given substitution cost.
template<typename Cost>
int editDistance(const QStringList &a, const QStringList &b, Cost substitution)
{
    // Two rows are enough, as each cell needs only its left neighbour and the row above.
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + substitution(a.at(i - 1), b.at(j - 1))});
        std::swap(prev, cur);
    }
    // The last swap left the finished row in prev; with an empty first list it is still the
    // initial row, b.size() insertions.
    return prev[b.size()];
}

} // namespace

int LevenshteinOverlapDetector::charDistance(const QStringList &a, const QStringList &b)
{
    return editDistance(a, b, [](const QString &x, const QString &y) { return x == y ? 0 : 1; });
}

int LevenshteinOverlapDetector::substitutionCost(const QString &a, const QString &b)
{
    const QString na = normalForm(a);
    const QString nb = normalForm(b);
    if (na == nb)
        return 0;
    // A token of punctuation alone never passes for a word.
    if (na.isEmpty() || nb.isEmpty())
        return 1;
    const QStringList ga = TextUnits::graphemes(na);
    const QStringList gb = TextUnits::graphemes(nb);
    // A quarter of the shorter word may differ, but at least one grapheme: 4 allow 1, 8 allow 2.
    const int allowed = std::max<int>(1, int(std::min(ga.size(), gb.size()) / 4));
    return charDistance(ga, gb) <= allowed ? 0 : 1;
}

int LevenshteinOverlapDetector::wordDistance(const QStringList &a, const QStringList &b)
{
    return editDistance(a, b, substitutionCost);
}

OverlapResult LevenshteinOverlapDetector::findBestOverlap(const QStringList &prevWords, const QStringList &newWords)
{
    OverlapResult result;
    if (prevWords.isEmpty() || newWords.isEmpty())
        return result;
    // The cap of 30 words bounds the work on long lists.
    const qsizetype longest = std::min<qsizetype>({prevWords.size(), newWords.size(), 30});
    int bestDistance = std::numeric_limits<int>::max();
    for (qsizetype length = 1; length <= longest; ++length) {
        const int d = wordDistance(prevWords.mid(prevWords.size() - length), newWords.mid(0, length));
        // Rounds down: lengths 1 to 4 allow no word edits, 5 allows one, 10 allows two. Near
        // spellings already cost nothing.
        const int allowed = int(float(length) * 0.2f);
        if (d <= allowed && d < bestDistance) {
            bestDistance = d;
            result.overlapLength = int(length);
            result.editDistance = d;
            result.similarity = 1.0f - float(d) / float(length);
        }
    }
    result.isConfident = result.similarity >= 0.8f || (result.similarity >= 0.6f && result.overlapLength > 2);
    return result;
}
