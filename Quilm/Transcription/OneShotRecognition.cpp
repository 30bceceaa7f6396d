/*
 * Recognises one whole recording on the caller's thread: the language is detected and ranked, then
 * the samples are decoded once when the ranking is clear, or three times when two languages
 * compete. The ranking turns log-probabilities into probabilities and an ambiguity flag, and both
 * the transcribing and the detection-only path rest on it. A recognizer error travels as a value
 * through the helpers until transcribe or detectLanguage logs it and gives an empty answer.
 * Nothing is remembered between calls.
 */
#include "OneShotRecognition.h"

#include "AppLogger.h"
#include "AudioResampler.h"
#include "TextUnits.h"

#include <algorithm>
#include <cmath>

namespace {

struct Pass
{
    QString text;
    // Stays at -999 when the result has no segments, so such a pass loses to one with an ordinary
    // average log-probability.
    double score = -999.0;
};

RecognizerOutcome<Pass> runPass(SpeechRecognizer &recognizer, const QVector<float> &samples16k,
                                const std::optional<QString> &language)
{
    // An error is handed on unchanged, while a successful call with an empty result list gives a
    // Pass with empty text and the -999 score, which does not count as a failure.
    auto outcome = recognizer.transcribe(samples16k, DecodingOptions::oneShot(language));
    if (auto *failure = std::get_if<RecognizerError>(&outcome))
        return *failure;
    const auto &results = std::get<QList<RecognitionResult>>(outcome);
    Pass pass;
    if (results.isEmpty())
        return pass;
    pass.text = TextUnits::trimmed(results.first().text);
    const auto &segments = results.first().segments;
    if (!segments.isEmpty()) {
        double sum = 0.0;
        for (const auto &s : segments)
            sum += s.avgLogprob;
        // A plain mean in which a short segment weighs as much as a long one: segments at -0.2 and
        // -0.6 score -0.4.
        pass.score = sum / double(segments.size());
    }
    return pass;
}

QString format2(double v)
{
    return QString::number(v, 'f', 2);
}

std::optional<QString> nonEmpty(const QString &text)
{
    // Empty text becomes nullopt, so a recording without words reaches the caller in the same form
    // as a failure; only the log tells them apart.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

LanguageRanking OneShotRecognition::rank(const LanguageDetection &detection)
{
    LanguageRanking r;
    QList<QPair<QString, float>> sorted = detection.logProbs;
    // The sort works on a copy and is stable, so languages with equal log-probabilities keep the
    // order of the detection table.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (sorted.isEmpty()) {
        // With no table, topLogProb keeps its -999, p1 comes out as 0 and the ranking is ambiguous
        // without a runner-up.
        r.topLanguage = detection.language;
    } else {
        r.topLanguage = sorted.at(0).first;
        r.topLogProb = sorted.at(0).second;
    }
    if (sorted.size() >= 2) {
        r.secondLanguage = sorted.at(1).first;
        r.secondLogProb = sorted.at(1).second;
    }
    r.p1 = std::exp(r.topLogProb);
    r.p2 = r.secondLanguage ? std::exp(r.secondLogProb) : 0.0;
    // A top probability under 0.7 is ambiguous whatever the runner-up has: 0.62 against 0.05 is
    // ambiguous, while 0.85 against 0.10 is clear because the gap of 0.75 is not under 0.15.
    r.ambiguous = r.p1 < 0.7 || (r.p2 > 0.01 && r.p1 - r.p2 < 0.15);
    return r;
}

std::optional<QString> OneShotRecognition::transcribe(SpeechRecognizer &recognizer, const QVector<float> &samples,
                                                      int sampleRate)
{
    if (samples.isEmpty()) {
        qCWarning(AppLogger::transcription).noquote() << "⚠️ transcribeDirect: Empty audio data";
        return std::nullopt;
    }
    // Samples already at 16 kHz are shared rather than copied, since QVector copies its data only
    // on a write.
    const QVector<float> samples16k =
        sampleRate == 16000 ? samples : AudioResampler::resample(samples, double(sampleRate), 16000.0);
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("🎯 Transcription: %1s").arg(double(samples16k.size()) / 16000.0, 0, 'f', 1);

    auto detection = recognizer.detectLanguage(samples16k);
    if (auto *failure = std::get_if<RecognizerError>(&detection)) {
        qCWarning(AppLogger::transcription).noquote() << "❌ transcribeDirect failed:" << failure->message;
        return std::nullopt;
    }
    const LanguageRanking r = rank(std::get<LanguageDetection>(detection));
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("🔍 Language detection: %1=%2 (log=%3), %4=%5")
               .arg(r.topLanguage, format2(r.p1), format2(r.topLogProb), r.secondLanguage.value_or(QStringLiteral("-")),
                    format2(r.p2));

    // Comparing needs two candidates. An ambiguous ranking without a runner-up falls through to
    // the single pass below, which is why the "Clear" message there tests the flag again.
    if (r.ambiguous && r.secondLanguage) {
        auto chosen = transcribeAmbiguous(recognizer, samples16k, r.topLanguage, *r.secondLanguage);
        if (auto *failure = std::get_if<RecognizerError>(&chosen)) {
            qCWarning(AppLogger::transcription).noquote() << "❌ transcribeDirect failed:" << failure->message;
            return std::nullopt;
        }
        return std::get<std::optional<QString>>(chosen);
    }
    auto pass = runPass(recognizer, samples16k, r.topLanguage);
    if (auto *failure = std::get_if<RecognizerError>(&pass)) {
        qCWarning(AppLogger::transcription).noquote() << "❌ transcribeDirect failed:" << failure->message;
        return std::nullopt;
    }
    const QString text = std::get<Pass>(pass).text;
    if (!r.ambiguous) {
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("✅ Clear %1: %2 chars").arg(r.topLanguage).arg(text.size());
    }
    return nonEmpty(text);
}

RecognizerOutcome<std::optional<QString>> OneShotRecognition::transcribeAmbiguous(SpeechRecognizer &recognizer,
                                                                                 const QVector<float> &samples16k,
                                                                                 const QString &top,
                                                                                 const QString &second)
{
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("🔄 Ambiguous → comparing %1 vs %2 vs auto").arg(top, second);
    // The order matters twice: it pairs each pass with its label below, and it settles ties. The
    // last entry lets the recognizer decode with no language given.
    const std::optional<QString> languages[] = {top, second, std::nullopt};
    Pass passes[3];
    for (int i = 0; i < 3; ++i) {
        // The passes run one after another, so this path costs three full decodes; a failure in a
        // later pass also discards the texts already obtained.
        auto pass = runPass(recognizer, samples16k, languages[i]);
        if (auto *failure = std::get_if<RecognizerError>(&pass))
            return *failure;
        passes[i] = std::get<Pass>(pass);
    }
    const QString labels[] = {top, second, QStringLiteral("auto")};
    for (int i = 0; i < 3; ++i)
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("📝 %1: score=%2").arg(labels[i], format2(passes[i].score));
    int best = 0;
    for (int i = 1; i < 3; ++i) {
        // The strict comparison keeps the earlier pass on a tie: scores of -0.40, -0.35 and -0.35
        // choose the second language, and three passes without segments choose the top one.
        if (passes[i].score > passes[best].score)
            best = i;
    }
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("✅ Chose %1: %2 chars").arg(labels[best]).arg(passes[best].text.size());
    return nonEmpty(passes[best].text);
}

LanguageGuess OneShotRecognition::detectLanguage(SpeechRecognizer &recognizer, const QVector<float> &samples16k)
{
    if (samples16k.isEmpty()) {
        qCWarning(AppLogger::transcription).noquote() << "⚠️ detectLanguageFromAudio: Empty audio data";
        // The empty guess has ambiguous set to false, so a caller must check topLanguage before
        // reading the flag as a clear call.
        return {};
    }
    auto detection = recognizer.detectLanguage(samples16k);
    if (auto *failure = std::get_if<RecognizerError>(&detection)) {
        qCWarning(AppLogger::transcription).noquote() << "❌ detectLanguageFromAudio failed:" << failure->message;
        return {};
    }
    const LanguageRanking r = rank(std::get<LanguageDetection>(detection));
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("🔍 detectLanguageFromAudio: %1=%2 (log=%3), %4=%5, ambiguous=%6")
               .arg(r.topLanguage, format2(r.p1), format2(r.topLogProb), r.secondLanguage.value_or(QStringLiteral("-")),
                    format2(r.p2), r.ambiguous ? QStringLiteral("1") : QStringLiteral("0"));
    return LanguageGuess{r.topLanguage, r.ambiguous, r.secondLanguage};
}
