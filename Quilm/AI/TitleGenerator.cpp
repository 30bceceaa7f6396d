/*
 * Samples the transcript, asks the model through a chain of futures and cleans the answer into a
 * title. The blocking call adds one more continuation to that chain and sleeps on a condition
 * variable until the answer, the deadline or a stop. The mutex and the stop flag live in a shared
 * block that the continuation also holds, so an answer arriving after the wait has ended still
 * finds valid memory.
 */
#include "TitleGenerator.h"

#include "AppLogger.h"
#include "Graphemes.h"
#include "ModelManager.h"
#include "PromptText.h"
#include "TextUnits.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TitlePrompts {

QString systemPrompt(const QString &language)
{
    const QString name = PromptText::nativeLanguageName(language).value_or(language);
    // The 50 characters are only a request to the model; cleanTitle() enforces the limit.
    return QStringLiteral("Generate a concise title (3-6 words) for a conversation transcript.\n\nRULES:\n"
                          "- Title should capture the main topic or outcome\n- Write in ")
        + name
        + QStringLiteral("\n- Output ONLY the title, nothing else\n- No quotes, no punctuation at end\n"
                         "- Maximum 50 characters");
}

} // namespace TitlePrompts

// One mutex guards the stop flag and the answer of every waiting call. They also share the
// condition, so wake-ups go to all waiters and each checks its own answer.
struct TitleGenerator::Waits
{
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};

TitleGenerator::TitleGenerator(ProviderSource providers)
    : m_providers(std::move(providers))
    , m_waits(std::make_shared<Waits>())
{
}

QString TitleGenerator::extractStrategicSample(const QList<TranscriptionBubble> &bubbles)
{
    if (bubbles.isEmpty())
        return {};
    QStringList texts;
    // What was said is outside text: it must not end the chat turn.
    const auto text = [](const TranscriptionBubble &bubble) { return PromptText::neutralizeLine(bubble.text); };
    // Seven is the smallest count at which the first three and last three cannot overlap: bubbles
    // 0 to 2 and 4 to 6, with only bubble 3 left out.
    if (bubbles.size() < 7) {
        for (const TranscriptionBubble &bubble : bubbles)
            texts << text(bubble);
        return texts.join(QLatin1Char(' '));
    }
    for (qsizetype i = 0; i < 3; ++i)
        texts << text(bubbles.at(i));
    texts << QStringLiteral("...");
    for (qsizetype i = bubbles.size() - 3; i < bubbles.size(); ++i)
        texts << text(bubbles.at(i));
    return Graphemes::leading(texts.join(QLatin1Char(' ')), maxSampleChars);
}

// Marks go before the prefix test, so **Title:** "Budget review" first becomes Title: Budget
// review and then loses the six characters of the prefix. The length cut comes last, so the prefix
// uses up none of the 50 characters.
std::optional<QString> TitleGenerator::cleanTitle(const QString &answer)
{
    QString title = TextUnits::trimmed(answer);
    title.remove(QLatin1Char('"'));
    title.remove(QLatin1Char('*'));
    title.remove(QLatin1Char('#'));
    if (title.toLower().startsWith(QStringLiteral("title:")))
        title = TextUnits::trimmedSpacesAndTabs(title.mid(6));
    title = Graphemes::leading(title, maxTitleChars);
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

QFuture<std::optional<QString>> TitleGenerator::generateTitleAsync(const QList<TranscriptionBubble> &bubbles,
                                                                   const QString &language)
{
    const QString sample = extractStrategicSample(bubbles);
    if (sample.isEmpty())
        return QtFuture::makeReadyFuture(std::optional<QString>());
    const qsizetype bubbleCount = bubbles.size();
    const QString systemPrompt = TitlePrompts::systemPrompt(language);
    const QString userPrompt = QStringLiteral("TRANSCRIPT:\n") + sample + QStringLiteral("\n\nTITLE:");
    // Kept as a flag so that the continuations capture values only and never touch this object.
    const bool sharedModel = !m_providers;
    QFuture<Result<std::shared_ptr<LLMProvider>>> provider =
        m_providers ? m_providers() : ModelManager::shared().getProvider();
    return provider
        .then([systemPrompt, userPrompt, sharedModel](const Result<std::shared_ptr<LLMProvider>> &ready) -> QFuture<Result<QString>> {
            // A provider error is passed on as a failed answer, so it reaches the same log line as
            // a failed chat. It returns before the reporting below and is not counted there.
            if (!ready)
                return QtFuture::makeReadyFuture(Result<QString>(ready.error()));
            QFuture<Result<QString>> answer = (*ready)->generateChat(systemPrompt, userPrompt, maxAnswerChars);
            if (!sharedModel)
                return answer;
            // A server that answers nothing useful is reloaded after a few failures, whichever
            // feature met them.
            return answer.then([](const Result<QString> &result) {
                if (result)
                    ModelManager::shared().reportSuccess();
                else
                    ModelManager::shared().reportFailure();
                return result;
            });
        })
        .unwrap()
        .then([bubbleCount](const Result<QString> &answer) -> std::optional<QString> {
            if (!answer) {
                qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ Title generation failed: %1").arg(answer.error().message);
                return std::nullopt;
            }
            qCDebug(AppLogger::general()).noquote() << QStringLiteral("Title generated from %1 bubbles").arg(bubbleCount);
            return cleanTitle(*answer);
        })
        .onCanceled([] {
            // A cancelled future skips the continuations above. Without this handler the one in
            // generateTitle() would not run either, and the caller would sit out the whole
            // deadline.
            qCWarning(AppLogger::general()).noquote() << "❌ Title generation failed: the model call was cancelled";
            return std::optional<QString>();
        });
}

std::optional<QString> TitleGenerator::generateTitle(const QList<TranscriptionBubble> &bubbles, const QString &language)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        qCWarning(AppLogger::general()) << "❌ TitleGenerator: waiting for the model on the GUI thread";
    const std::shared_ptr<Waits> waits = m_waits;
    {
        std::lock_guard lock(waits->mutex);
        // Checked before anything is asked, so no request starts after a stop. The lock must be
        // released before the request: the continuation takes the same mutex and can run on this
        // very thread.
        if (waits->stopped)
            return std::nullopt;
    }
    struct Answer
    {
        bool done = false;
        std::optional<QString> title;
    };
    // Shared with the continuation, which may write the title after this call has given up and
    // returned.
    auto answer = std::make_shared<Answer>();
    // With Launch::Sync the continuation runs at once, on this thread, when the future is already
    // finished, as it is for an empty sample.
    generateTitleAsync(bubbles, language).then(QtFuture::Launch::Sync, [waits, answer](const std::optional<QString> &title) {
        std::lock_guard lock(waits->mutex);
        answer->done = true;
        answer->title = title;
        waits->changed.notify_all();
    });
    const int deadlineMs = m_deadlineMs.load();
    std::unique_lock lock(waits->mutex);
    // The condition is tested before sleeping, so an answer that came before the lock was taken is
    // not missed.
    waits->changed.wait_for(lock, std::chrono::milliseconds(deadlineMs), [&] { return answer->done || waits->stopped; });
    // Tested before the stop flag, so a title that arrived together with a stop is still used.
    if (answer->done)
        return answer->title;
    // The request goes on in the background; its late answer is dropped.
    if (waits->stopped)
        qCInfo(AppLogger::general()).noquote() << "TitleGenerator: quitting, the recording keeps its fallback title";
    else
        qCWarning(AppLogger::general()).noquote()
            << QStringLiteral("❌ Title generation: no title within %1 s, the recording keeps its fallback title").arg(deadlineMs / 1000.0);
    return std::nullopt;
}

void TitleGenerator::stop()
{
    // Ends the waits only; the model requests behind them are not cancelled here.
    std::lock_guard lock(m_waits->mutex);
    m_waits->stopped = true;
    m_waits->changed.notify_all();
}

void TitleGenerator::resume()
{
    std::lock_guard lock(m_waits->mutex);
    // Nobody is notified, since clearing the flag cannot end a wait. A waiter woken by stop() that
    // has not yet rechecked the flag simply goes on waiting until its original deadline.
    m_waits->stopped = false;
}
