#pragma once

#include <QString>
#include <QStringList>

/** @brief The overlap found between the end of earlier words and the start of new words. */
struct OverlapResult
{
    int overlapLength = 0;
    int editDistance = 0;
    float similarity = 0.0f;
    bool isConfident = false;
};

/**
 * @brief Word-level edit distance between token lists, where near-miss words (a letter or two
 * apart) count as the same word. Tokens compare by their normal form: lowercased, punctuation
 * trimmed from both ends.
 */
class LevenshteinOverlapDetector
{
public:
    LevenshteinOverlapDetector() = delete;

    /** @brief The shortest overlap of at most 30 words with the smallest allowed edit distance. */
    [[nodiscard]] static OverlapResult findBestOverlap(const QStringList &prevWords, const QStringList &newWords);

    /** @brief Word Levenshtein distance with near-miss substitutions free. */
    [[nodiscard]] static int wordDistance(const QStringList &a, const QStringList &b);

    /** @brief Lowercased, with punctuation trimmed from both ends. */
    [[nodiscard]] static QString normalForm(const QString &token);

    /** @brief True when the two tokens have equal normal forms. */
    [[nodiscard]] static bool tokensEqual(const QString &a, const QString &b);

private:
    static int charDistance(const QStringList &a, const QStringList &b);
    static int substitutionCost(const QString &a, const QString &b);
};
