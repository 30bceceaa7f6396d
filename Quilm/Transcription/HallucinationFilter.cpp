/*
 * Decides whether recognized text is kept, and tidies what is. filterWithConfidence() tests the
 * confidence figures first, then has isHallucination() examine the text, and only a text that
 * passes both reaches cleanText(). The text tests run from table lookups to repetition checks, and
 * the first hit ends them. The tables are built on first use and only read afterwards, which lets
 * threads share them.
 */
#include "HallucinationFilter.h"

#include "AppLogger.h"
#include "TextUnits.h"
#include "TranscriptLog.h"

#include <QHash>
#include <QRegularExpression>

namespace HallucinationPatterns {

// Entries must be lower case, because isHallucination() looks up lowercased text. The whole text
// has to match: "thank you" is rejected, while "thank you for coming" passes this lookup.
const QSet<QString> &knownHallucinations()
{
    static const QSet<QString> phrases{
        // English outros and credits
        "thank you", "thanks for watching", "subscribe", "like and subscribe", "see you next time",
        "goodbye", "bye bye", "bye", "the end", "thanks", "thank you for watching", "please subscribe",
        "don't forget to subscribe", "copyright", "transcript by", "podcast is downloaded",
        "this podcast is brought to you by",
        // fragments of web addresses
        "www.", "http", ".com",
        // bracketed sound tags
        "[music]", "[applause]", "[laughter]", "[silence]", "(music)", "(applause)", "(silence)",
        "(snoring)", "[snoring]", "(coughing)", "[coughing]",
        // Russian outros and credits
        "продолжение следует", "до свидания", "спасибо за просмотр", "подписывайтесь", "ставьте лайки",
        "субтитры делал", "субтитры создал", "субтитры сделал", "перевод и субтитры",
        "подпишитесь на канал", "раздать радость", "пока", "всё", "архакай мориехи",
        // volunteer subtitling credits and a transcriber credit
        "subtitles by amara", "amara org community", "transcript emily beynon",
        // punctuation and blanks
        "...", ".", ",", " ", "",
    };
    return phrases;
}

// These match inside longer words too, so a short or common fragment added here would reject
// ordinary speech.
const QStringList &garbagePatterns()
{
    static const QStringList fragments{"♪", "♫", "🎵", "🎶", "----", "====", "____", "dimatorzok", "torzok"};
    return fragments;
}

const QStringList &soundDescriptors()
{
    // Shorter than the list of rejected tags: "[silence]" alone is rejected, but within a longer
    // accepted sentence it stays.
    static const QStringList tags{"[music]", "[applause]", "[laughter]", "(music)", "(applause)"};
    return tags;
}

} // namespace HallucinationPatterns

std::optional<QString> HallucinationFilter::filterWithConfidence(const QString &text, float avgLogprob,
                                                                 float compressionRatio, float noSpeechProb)
{
    // Both limits must be passed: -1.6 with a compression of 2.1 is rejected, -1.6 with 1.9 goes
    // on to the next test.
    if (avgLogprob < -1.5f && compressionRatio > 2.0f) {
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("🚫 Filter: LOW_CONFIDENCE avgLogprob=%1, compression=%2")
                   .arg(avgLogprob, 0, 'f', 6).arg(compressionRatio, 0, 'f', 6);
        return std::nullopt;
    }
    if (avgLogprob < -1.0f && noSpeechProb > 0.8f) {
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("🚫 Filter: LIKELY_SILENCE noSpeech=%1, avgLogprob=%2")
                   .arg(noSpeechProb, 0, 'f', 6).arg(avgLogprob, 0, 'f', 6);
        return std::nullopt;
    }
    // Tested before the tags are cut, so a lone "[music]" is still recognized and rejected.
    if (isHallucination(text))
        return std::nullopt;
    return cleanText(text);
}

bool HallucinationFilter::isHallucination(const QString &text)
{
    const QString normalized = TextUnits::trimmed(text).toLower();
    const QString bare = TextUnits::withoutPunctuation(normalized);
    // Hands the log one message with the text and one with it withheld, and returns true so that
    // each test can return the call directly.
    auto reject = [&normalized](const char *label) {
        const QString head = QString::fromUtf8(label);
        TranscriptLog::info(head + u'"' + normalized + u'"', head + TranscriptLog::withheld(normalized));
        return true;
    };

    if (normalized.isEmpty() || bare.isEmpty()) {
        qCInfo(AppLogger::transcription).noquote() << "🚫 Filter: EMPTY text";
        return true;
    }
    const auto &known = HallucinationPatterns::knownHallucinations();
    if (known.contains(normalized) || known.contains(bare))
        return reject("🚫 Filter: KNOWN_HALLUCINATION: ");
    // A prefix test, since credits continue with names that the whole-text lookup cannot list.
    if (bare.startsWith(QStringLiteral("субтитры")))
        return reject("🚫 Filter: SUBTITLE_ATTRIBUTION: ");
    for (const QString &fragment : HallucinationPatterns::garbagePatterns()) {
        if (normalized.contains(fragment))
            return reject("🚫 Filter: GARBAGE_PATTERN in: ");
    }
    qsizetype lettersAndNumbers = 0;
    // Counting code points keeps a character outside the basic plane from counting as two
    // surrogates.
    for (const uint c : normalized.toUcs4()) {
        if (QChar::isLetterOrNumber(c))
            ++lettersAndNumbers;
    }
    // Three or fewer letters and digits are rejected, so "yes" goes and "okay" stays.
    if (lettersAndNumbers <= 3)
        return reject("🚫 Filter: TOO_SHORT: ");
    if (isRepetitive(normalized))
        return reject("🚫 Filter: REPETITIVE: ");

    // One character and at least four repeats of it: "aaaaa" matches, "aaaa" does not. The dot
    // also matches punctuation, so "wait....." is rejected.
    static const QRegularExpression phonemeLoop(QStringLiteral("(.)\\1{4,}"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    if (phonemeLoop.match(normalized).hasMatch())
        return reject("🚫 Filter: PHONEME_LOOP: ");
    // A whole word followed by two or more copies, with only white space between: "no no no"
    // matches, "no no" and "no, no, no" do not.
    static const QRegularExpression phantomRepetition(QStringLiteral("\\b(\\w+)\\b(?:\\s+\\1\\b){2,}"),
                                                      QRegularExpression::UseUnicodePropertiesOption);
    if (phantomRepetition.match(normalized).hasMatch())
        return reject("🚫 Filter: PHANTOM_REPETITION: ");
    return false;
}

bool HallucinationFilter::isRepetitive(const QString &text)
{
    if (TextUnits::graphemeCount(text) <= 3)
        return false;
    QHash<uint, int> counts;
    int letters = 0;
    for (const uint c : text.toUcs4()) {
        if (QChar::isLetter(c)) {
            ++counts[c];
            ++letters;
        }
    }
    // Too few letters give no meaningful share; this also keeps the division below away from zero.
    if (letters <= 3)
        return false;
    int most = 0;
    for (int n : std::as_const(counts))
        most = std::max(most, n);
    // The share of the most frequent letter decides: "aaaab" gives 4/5 = 0.8 and is repetitive,
    // "aaabb" gives 0.6 and is not.
    return double(most) / double(letters) > 0.7;
}

QString HallucinationFilter::cleanText(const QString &text)
{
    QString out = text;
    // Tags go before the split, so the gaps they leave are folded as well: "hello [music] world"
    // becomes "hello world".
    for (const QString &tag : HallucinationPatterns::soundDescriptors())
        out.remove(tag, Qt::CaseInsensitive);
    QStringList pieces;
    // Only spaces and tabs separate pieces, so a line break inside the text survives.
    for (const QString &piece : out.split(QRegularExpression(QStringLiteral("[ \\t]")), Qt::SkipEmptyParts))
        pieces.append(piece);
    return TextUnits::trimmed(pieces.join(u' '));
}
