#include "TitleGenerator.h"

#include "AppLogger.h"
#include "Graphemes.h"
#include "ModelManager.h"
#include "PromptText.h"
#include "TextUnits.h"

#include <QCoreApplication>
#include <QThread>

namespace TitlePrompts {

QString systemPrompt(const QString &language)
{
    const QString name = PromptText::nativeLanguageName(language).value_or(language);
    return QStringLiteral("Generate a concise title (3-6 words) for a conversation transcript.\n\nRULES:\n"
                          "- Title should capture the main topic or outcome\n- Write in ")
        + name
        + QStringLiteral("\n- Output ONLY the title, nothing else\n- No quotes, no punctuation at end\n"
                         "- Maximum 50 characters");
}

} // namespace TitlePrompts

TitleGenerator::TitleGenerator(ProviderSource providers) : m_providers(std::move(providers)) {}

QString TitleGenerator::extractStrategicSample(const QList<TranscriptionBubble> &bubbles)
{
    if (bubbles.isEmpty())
        return {};
    QStringList texts;
    // What was said is outside text: it must not end the chat turn.
    const auto text = [](const TranscriptionBubble &bubble) { return PromptText::neutralizeLine(bubble.text); };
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
    QFuture<Result<std::shared_ptr<LLMProvider>>> provider =
        m_providers ? m_providers() : ModelManager::shared().getProvider();
    return provider
        .then([systemPrompt, userPrompt](const Result<std::shared_ptr<LLMProvider>> &ready) -> QFuture<Result<QString>> {
            if (!ready)
                return QtFuture::makeReadyFuture(Result<QString>(ready.error()));
            return (*ready)->generateChat(systemPrompt, userPrompt, maxAnswerChars);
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
            qCWarning(AppLogger::general()).noquote() << "❌ Title generation failed: the model call was cancelled";
            return std::optional<QString>();
        });
}

std::optional<QString> TitleGenerator::generateTitle(const QList<TranscriptionBubble> &bubbles, const QString &language)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        qCWarning(AppLogger::general()) << "❌ TitleGenerator: waiting for the model on the GUI thread";
    return generateTitleAsync(bubbles, language).result();
}
