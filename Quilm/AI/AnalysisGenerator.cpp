/*
 * Runs one analysis request from start to end on a private thread pool. generate() obtains the
 * provider future on the calling thread, and on the GUI thread the knowledge-base switch too, then
 * hands everything to a pool task. The task waits for the provider, gathers optional passages,
 * neutralizes outside text, builds both prompts, waits for the answer and strips its prefix. The
 * mutex guards just the two replaceable sources, which are copied out before being called.
 * Failures travel back as a Result in the returned future.
 */
#include "AnalysisGenerator.h"

#include "AnalysisPrompts.h"
#include "AnalyticsManager.h"
#include "AppLogger.h"
#include "Installed.h"
#include "LanguageManager.h"
#include "ModelManager.h"
#include "RAGRetrieving.h"
#include "SettingsManager.h"
#include "TextUnits.h"

#include <QCoreApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

AnalysisGenerator::AnalysisGenerator()
{
    // Each task holds its thread while it waits for the provider and the answer, so a pool of its
    // own keeps that waiting off the global pool. A third request queues until one of two running
    // ones ends.
    m_pool.setMaxThreadCount(2);
}

AnalysisGenerator::~AnalysisGenerator()
{
    // Tasks capture this and may still call readRagEnabled(), so they have to end while the mutex
    // and the sources exist.
    m_pool.waitForDone();
}

void AnalysisGenerator::setProviderSource(ProviderSource source)
{
    std::lock_guard lock(m_mutex);
    // Affects later generate() calls; a request already under way keeps the future it obtained
    // from the previous source.
    m_providerSource = std::move(source);
}

void AnalysisGenerator::setRagEnabledSource(std::function<bool()> source)
{
    std::lock_guard lock(m_mutex);
    m_ragEnabledSource = std::move(source);
}

bool AnalysisGenerator::readRagEnabled() const
{
    // The source is called after the lock is released. Were the mutex held during the hop below, a
    // GUI thread stopped in a setter could never serve the hop, and both would wait forever.
    std::function<bool()> source;
    {
        std::lock_guard lock(m_mutex);
        source = m_ragEnabledSource;
    }
    auto read = [&] { return source ? source() : SettingsManager::shared().ragEnabled(); };
    QCoreApplication *app = QCoreApplication::instance();
    // A blocking queued call to one's own thread would deadlock, so the GUI thread reads directly.
    // Without an application object there is no thread to hop to.
    if (!app || QThread::currentThread() == app->thread())
        return read();
    bool value = false;
    // Capturing locals by reference works because this call returns after the lambda has run.
    QMetaObject::invokeMethod(app, [&] { value = read(); }, Qt::BlockingQueuedConnection);
    return value;
}

QFuture<Result<QString>> AnalysisGenerator::generate(const QString &transcript, AnalysisType type, const QString &language,
                                                     const std::optional<QString> &recordId,
                                                     const std::optional<MeetingContext> &meetingContext)
{
    ProviderSource source;
    {
        std::lock_guard lock(m_mutex);
        source = m_providerSource;
    }
    // Asked on the calling thread: the model manager reads the selected model there without a hop.
    QFuture<Result<std::shared_ptr<LLMProvider>>> providerFuture = source ? source() : ModelManager::shared().getProvider();
    // Likewise the knowledge-base switch, so a GUI thread that waits for the result cannot block it.
    std::optional<bool> ragEnabled;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        ragEnabled = readRagEnabled();
    // Remembered now because the success and failure reports concern the model manager's own
    // provider, not one from a replaced source.
    const bool sharedModel = !source;
    return QtConcurrent::run(&m_pool, [this, providerFuture, ragEnabled, sharedModel, transcript, type, language, recordId,
                                       meetingContext]() mutable -> Result<QString> {
        providerFuture.waitForFinished();
        // A future given up at quit ends without a result: reading one would read freed memory.
        if (providerFuture.resultCount() == 0)
            return Error{Error::Kind::Cancelled, QStringLiteral("analysis.cancelled"), QStringLiteral("The analysis was cancelled.")};
        const Result<std::shared_ptr<LLMProvider>> provider = providerFuture.result();
        if (!provider)
            return provider.error();

        const StringTable &table = LanguageManager::bundleForLanguage(language);
        const QString you = u'[' + table.text(QStringLiteral("you")) + u']';
        const QString they = u'[' + table.text(QStringLiteral("they")) + u']';
        const QString typeName = AnalysisTypes::rawValue(type);

        QString retrievalBlock;
        // The test asks whether the optional is set, not what it holds: a stored false stays false
        // without a hop, and just an unset one makes this worker ask the GUI thread.
        if (ragEnabled ? *ragEnabled : readRagEnabled()) {
            if (RAGRetrieving *retriever = Installed<RAGRetrieving>::get()) {
                const Result<QString> block = retriever->retrieveAndFormat(transcript, retrievalDepth, language, recordId);
                if (!block) {
                    qCWarning(AppLogger::general).noquote()
                        << QStringLiteral("AnalysisGenerator: RAG retrieval failed: %1").arg(block.error().message);
                } else if (!block->isEmpty()) {
                    retrievalBlock = AnalysisPrompts::neutralized(*block);
                    qCInfo(AppLogger::general).noquote()
                        << QStringLiteral("AnalysisGenerator: Retrieved RAG context for %1").arg(typeName);
                }
            }
        }

        QString text = AnalysisPrompts::neutralized(transcript);
        if (meetingContext) {
            text = AnalysisPrompts::neutralized(meetingContext->contextForUserPrompt()) + QStringLiteral("\n\n") + text;
            qCInfo(AppLogger::general).noquote()
                << QStringLiteral("AnalysisGenerator: Including meeting context '%1' (%2)")
                       .arg(meetingContext->eventTitle, MeetingTypes::rawValue(meetingContext->type));
        }

        const QString systemPrompt = AnalysisPrompts::systemPrompt(type, you, they);
        const QString userPrompt =
            AnalysisPrompts::userPrompt(retrievalBlock, text, you, they, AnalysisPrompts::languageName(language),
                                        (*provider)->contextTokens());
        const int maxChars = AnalysisTypes::maxChars(type);
        qCDebug(AppLogger::general).noquote()
            << QStringLiteral("AnalysisGenerator: Generating %1 analysis (maxChars: %2, labels: %3/%4)")
                   .arg(typeName)
                   .arg(maxChars)
                   .arg(you, they);

        QFuture<Result<QString>> generation = (*provider)->generateChat(systemPrompt, userPrompt, maxChars);
        generation.waitForFinished();
        // Leaving here also skips the reports below, so a generation given up without a result
        // counts neither as a success nor as a failure.
        if (generation.resultCount() == 0)
            return Error{Error::Kind::Cancelled, QStringLiteral("analysis.cancelled"), QStringLiteral("The analysis was cancelled.")};
        Result<QString> answer = generation.result();
        // A server that answers nothing useful is reloaded after a few failures, whichever feature met them.
        if (sharedModel) {
            if (answer)
                ModelManager::shared().reportSuccess();
            else
                ModelManager::shared().reportFailure();
        }
        if (!answer)
            return answer.error();
        qCDebug(AppLogger::general).noquote()
            << QStringLiteral("AnalysisGenerator: Generated %1 chars for %2").arg(TextUnits::graphemeCount(*answer)).arg(typeName);
        // The analytics front lives on the GUI thread; made there on first use, never here.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { AnalyticsManager::shared().track(AnalyticsEvent::analysisGenerated); });
        return AnalysisPrompts::cleanupResponse(*answer);
    });
}
