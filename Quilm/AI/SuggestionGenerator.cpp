#include "SuggestionGenerator.h"

#include "AnalyticsManager.h"
#include "AppLogger.h"
#include "Installed.h"
#include "LanguageManager.h"
#include "ModelManager.h"
#include "PromptText.h"
#include "RAGRetrieving.h"
#include "SettingsManager.h"
#include "SuggestionParser.h"
#include "SuggestionPrompts.h"
#include "TextUnits.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace {

class SharedModelManagerSource : public SuggestionModelSource
{
public:
    QFuture<Result<std::shared_ptr<LLMProvider>>> getProvider() override { return ModelManager::shared().getProvider(); }
    void reportFailure() override { ModelManager::shared().reportFailure(); }
    void reportSuccess() override { ModelManager::shared().reportSuccess(); }
    QFuture<void> preload() override { return ModelManager::shared().preload(); }
};

QFuture<void> finished()
{
    return QtFuture::makeReadyFuture();
}

} // namespace

struct SuggestionGenerator::Run
{
    QString context;
    QString language;
    QSet<Suggestion::Category> types;
    std::shared_ptr<LLMProvider> provider;
    std::shared_ptr<AnalyticsSpan> span;
    QElapsedTimer elapsed;
    quint64 epoch = 0;
    QPromise<void> promise;
};

SuggestionGenerator::SuggestionGenerator(QObject *parent) : SuggestionGenerator(nullptr, nullptr, {}, parent) {}

SuggestionGenerator::SuggestionGenerator(SuggestionModelSource *models, SettingsProviding *settings, Clock clock,
                                         QObject *parent)
    : SuggestionGenerating(parent)
    , m_models(models)
    , m_settings(settings)
    , m_clock(std::move(clock))
{
    if (!m_models) {
        m_ownModels = std::make_unique<SharedModelManagerSource>();
        m_models = m_ownModels.get();
    }
}

SuggestionGenerator::~SuggestionGenerator() = default;

SuggestionModelSource &SuggestionGenerator::models() const
{
    return *m_models;
}

SettingsProviding &SuggestionGenerator::settings() const
{
    return m_settings ? *m_settings : static_cast<SettingsProviding &>(SettingsManager::shared());
}

QDateTime SuggestionGenerator::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QVariantList SuggestionGenerator::suggestionsList() const
{
    QVariantList list;
    for (const Suggestion &suggestion : m_suggestions)
        list << suggestion.toVariant();
    return list;
}

void SuggestionGenerator::setGenerating(bool generating)
{
    if (m_isGenerating == generating)
        return;
    m_isGenerating = generating;
    Q_EMIT isGeneratingChanged();
}

void SuggestionGenerator::startSession(const std::optional<QString> &recordingId,
                                       const std::optional<MeetingContext> &meetingContext)
{
    m_isSessionActive = true;
    m_currentRecordingId = recordingId;
    m_currentMeetingContext = meetingContext;
    qCInfo(AppLogger::general()).noquote()
        << QStringLiteral("Session started (recordId: %1)").arg(recordingId.value_or(QStringLiteral("none")));
}

void SuggestionGenerator::clear()
{
    m_isSessionActive = false;
    ++m_sessionEpoch;
    const bool hadSuggestions = !m_suggestions.isEmpty();
    m_suggestions.clear();
    m_transcriptionBuffer.clear();
    m_lastSuggestionTime.reset();
    m_sessionStartTime.reset();
    m_sessionLanguage.reset();
    m_currentRecordingId.reset();
    m_currentMeetingContext.reset();
    setRoundProblem(QString());
    setRetrievalNotice(QString());
    if (hadSuggestions)
        Q_EMIT suggestionsChanged();
}

void SuggestionGenerator::setRetrievalNotice(const QString &notice)
{
    if (m_retrievalNotice == notice)
        return;
    m_retrievalNotice = notice;
    Q_EMIT retrievalNoticeChanged();
}

void SuggestionGenerator::setRoundProblem(const QString &problem)
{
    if (m_roundProblem == problem)
        return;
    m_roundProblem = problem;
    Q_EMIT roundProblemChanged();
}

void SuggestionGenerator::generateSuggestions(const QList<Transcription> &transcript,
                                              const std::optional<QString> &sessionLanguage,
                                              const std::optional<MeetingContext> &meetingContext)
{
    (void)handleTranscriptUpdate(transcript, sessionLanguage, meetingContext);
}

QFuture<void> SuggestionGenerator::handleTranscriptUpdate(const QList<Transcription> &transcript,
                                                          const std::optional<QString> &sessionLanguage,
                                                          const std::optional<MeetingContext> &meetingContext)
{
    if (meetingContext)
        m_currentMeetingContext = meetingContext;
    if (!settings().isSuggestionsEnabled()) {
        qCDebug(AppLogger::general()).noquote() << "Suggestions: skipped - disabled in settings";
        return finished();
    }
    if (!m_isSessionActive) {
        qCDebug(AppLogger::general()).noquote() << "Suggestions: skipped - session not active";
        return finished();
    }
    m_transcriptionBuffer = transcript;
    if (sessionLanguage)
        m_sessionLanguage = sessionLanguage;

    const QDateTime current = now();
    if (!m_sessionStartTime) {
        m_sessionStartTime = current;
        qCDebug(AppLogger::general()).noquote()
            << QStringLiteral("Session started - delay %1s").arg(firstSuggestionDelaySeconds);
    }
    const qint64 sinceStart = m_sessionStartTime->msecsTo(current);
    if (sinceStart < firstSuggestionDelaySeconds * 1000) {
        qCDebug(AppLogger::general()).noquote() << QStringLiteral("Suggestions: skipped - session delay (%1/%2s)")
                                                       .arg(sinceStart / 1000)
                                                       .arg(firstSuggestionDelaySeconds);
        return finished();
    }
    if (m_lastSuggestionTime) {
        const qint64 sinceLast = m_lastSuggestionTime->msecsTo(current);
        if (sinceLast < suggestionIntervalSeconds * 1000) {
            qCDebug(AppLogger::general()).noquote() << QStringLiteral("Suggestions: skipped - interval (%1/%2s)")
                                                           .arg(sinceLast / 1000)
                                                           .arg(suggestionIntervalSeconds);
            return finished();
        }
    }
    const QString context = prepareContext();
    const qsizetype length = TextUnits::graphemeCount(context);
    if (length < minTranscriptLength) {
        qCDebug(AppLogger::general()).noquote()
            << QStringLiteral("Suggestions: skipped - context too short (%1/%2 chars)").arg(length).arg(minTranscriptLength);
        return finished();
    }
    const quint64 epoch = m_sessionEpoch;
    QFuture<void> attempt = generateNewSuggestions(context);
    // The interval counts from the end of the attempt, also one that failed or was refused.
    return attempt.then(this, [this, epoch] {
        if (epoch == m_sessionEpoch)
            m_lastSuggestionTime = now();
    });
}

void SuggestionGenerator::forceRefresh()
{
    (void)refresh();
}

QFuture<void> SuggestionGenerator::refresh()
{
    if (!settings().isSuggestionsEnabled())
        return finished();
    const QString context = prepareContext();
    if (TextUnits::graphemeCount(context) < minTranscriptLength) {
        // The user asked: the panel says why nothing comes.
        qCInfo(AppLogger::general()).noquote() << "Suggestions: refresh with too little context";
        setRoundProblem(QStringLiteral("tooLittleContext"));
        return finished();
    }
    const quint64 epoch = m_sessionEpoch;
    return generateNewSuggestions(context).then(this, [this, epoch] {
        if (epoch == m_sessionEpoch)
            m_lastSuggestionTime = now();
    });
}

QFuture<void> SuggestionGenerator::preloadModel()
{
    if (!settings().isSuggestionsEnabled())
        return finished();
    return models().preload().then(this, [] {
        qCInfo(AppLogger::general()).noquote() << "SuggestionGenerator: Model preloaded";
    });
}

QString SuggestionGenerator::detectLanguage(const QString &text)
{
    qsizetype letters = 0;
    qsizetype cyrillic = 0;
    for (const char32_t scalar : text.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if ((category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other)
            || (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing))
            ++letters;
        if (scalar >= 0x0400 && scalar <= 0x04FF)
            ++cyrillic;
    }
    if (letters < 11)
        return QStringLiteral("en");
    return double(cyrillic) / double(letters) > 0.3 ? QStringLiteral("ru") : QStringLiteral("en");
}

QString SuggestionGenerator::prepareContext() const
{
    const QDateTime cutoff = now().addSecs(-contextWindowSeconds);
    QList<Transcription> recent;
    QString joined;
    for (const Transcription &bubble : m_transcriptionBuffer) {
        if (bubble.timestamp > cutoff) {
            recent << bubble;
            joined += bubble.text;
        }
    }
    // The labels follow the language of the recent speech, not the interface's.
    const StringTable &table = LanguageManager::bundleForLanguage(detectLanguage(joined));
    const QString you = table.text(QStringLiteral("you"));
    const QString they = table.text(QStringLiteral("they"));
    QStringList lines;
    for (const Transcription &bubble : recent) {
        // Spoken text is outside text: it must not end the chat turn or pass for a heading.
        lines << QStringLiteral("[%1]: %2").arg(bubble.source == AudioSource::Microphone ? you : they,
                                                 PromptText::neutralizeLine(bubble.text));
    }
    return lines.join(QLatin1Char('\n'));
}

QSet<Suggestion::Category> SuggestionGenerator::typesForPrompt() const
{
    QSet<Suggestion::Category> types;
    if (m_currentMeetingContext && m_currentMeetingContext->confidence > 0.5f)
        types = SuggestionCategories::fromRawValues(MeetingTypes::suggestedCategoryNames(m_currentMeetingContext->type));
    else
        types = SuggestionCategories::fromRawValues(settings().selectedSuggestionTypes());
    if (types.isEmpty())
        types.insert(Suggestion::Category::Info);
    return types;
}

QFuture<void> SuggestionGenerator::generateNewSuggestions(const QString &context)
{
    if (m_isGenerating) {
        qCWarning(AppLogger::general()).noquote() << "❌ Suggestions: BLOCKED - already generating (possible hang)";
        return finished();
    }
    setGenerating(true);
    auto run = std::make_shared<Run>();
    run->elapsed.start();
    run->context = context;
    run->epoch = m_sessionEpoch;
    run->promise.start();
    AnalyticsManager &analytics = AnalyticsManager::shared();
    if (analytics.sentryInitialized())
        run->span = analytics.startTransaction(QStringLiteral("llm_generate"), QStringLiteral("suggestion"));
    QFuture<void> done = run->promise.future();
    models()
        .getProvider()
        .then(this, [this, run](const Result<std::shared_ptr<LLMProvider>> &provider) { continueWithProvider(run, provider); })
        .onCanceled(this, [this, run] { fail(run, QStringLiteral("the model manager stopped")); });
    return done;
}

void SuggestionGenerator::continueWithProvider(const std::shared_ptr<Run> &run,
                                               const Result<std::shared_ptr<LLMProvider>> &provider)
{
    if (!provider) {
        fail(run, provider.error().message);
        return;
    }
    run->provider = *provider;
    run->language = m_sessionLanguage.value_or(detectLanguage(run->context));
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Generating suggestions (lang: %1)").arg(run->language);
    run->types = typesForPrompt();

    if (!settings().ragEnabled()) {
        askModel(run, QString());
        return;
    }
    const qsizetype length = TextUnits::graphemeCount(run->context);
    if (length < minRetrievalLength) {
        qCDebug(AppLogger::general()).noquote() << QStringLiteral("RAG: Skipped (context too short: %1 chars)").arg(length);
        askModel(run, QString());
        return;
    }
    RAGRetrieving *retriever = m_ragRetriever ? m_ragRetriever : Installed<RAGRetrieving>::get();
    if (!retriever) {
        askModel(run, QString());
        return;
    }
    const QString query = run->context;
    const QString language = run->language;
    const std::optional<QString> exclude = m_currentRecordingId;
    // Retrieval embeds the query and searches the store: it blocks, so it runs on a worker.
    QtConcurrent::run([retriever, query, language, exclude] { return retriever->retrieveAndFormat(query, 3, language, exclude); })
        .then(this, [this, run](const Result<QString> &block) {
            // The retriever does not wait long for the embedding model: the panel says why the
            // round goes without earlier meetings.
            if (run->epoch == m_sessionEpoch) {
                const QString code = block ? QString() : block.error().code;
                setRetrievalNotice(code == QLatin1String("rag.modelNotReady")      ? QStringLiteral("modelNotReady")
                                   : code == QLatin1String("rag.modelLoadFailed") ? QStringLiteral("modelUnavailable")
                                                                                  : QString());
            }
            if (!block) {
                qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ RAG retrieval failed: %1").arg(block.error().message);
                askModel(run, QString());
                return;
            }
            // Passages of earlier meetings are outside text as well.
            askModel(run, PromptText::neutralize(*block));
        })
        .onCanceled(this, [this, run] { askModel(run, QString()); });
}

void SuggestionGenerator::askModel(const std::shared_ptr<Run> &run, const QString &ragContext)
{
    const QString systemPrompt = SuggestionPrompts::buildSystemPrompt(run->types, run->language);
    QString transcript = run->context;
    if (m_currentMeetingContext)
        transcript = PromptText::neutralize(m_currentMeetingContext->contextForUserPrompt()) + QStringLiteral("\n\n") + transcript;
    // Sized for the context the model's server holds, which may be less than the one asked for.
    const QString userPrompt =
        SuggestionPrompts::buildUserPrompt(transcript, run->language, run->types, ragContext, run->provider->contextTokens());
    run->provider->generateChat(systemPrompt, userPrompt, maxAnswerChars)
        .then(this, [this, run](const Result<QString> &answer) {
            if (!answer) {
                fail(run, answer.error().message, answer.error().code);
                return;
            }
            finishWithAnswer(run, *answer);
        })
        .onCanceled(this, [this, run] { fail(run, QStringLiteral("the model call was cancelled")); });
}

void SuggestionGenerator::finishWithAnswer(const std::shared_ptr<Run> &run, const QString &answer)
{
    const qint64 elapsedMs = run->elapsed.elapsed();
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Response in %1s").arg(double(elapsedMs) / 1000.0, 0, 'f', 1);
    // The model answered: whatever went wrong before is over.
    if (run->epoch == m_sessionEpoch)
        setRoundProblem(QString());
    QList<Suggestion> kept;
    for (const Suggestion &suggestion : SuggestionParser::parseResponse(answer)) {
        if (run->types.contains(suggestion.category))
            kept << suggestion;
    }
    if (kept.isEmpty()) {
        endRun(run);
        return;
    }
    // A session closed while the model answered: its hints must not show in the next one.
    if (run->epoch == m_sessionEpoch) {
        m_suggestions = kept;
        Q_EMIT suggestionsChanged();
    }
    models().reportSuccess();
    QStringList categories;
    for (const Suggestion &suggestion : kept)
        categories << SuggestionCategories::rawValue(suggestion.category);
    AnalyticsManager::shared().track(AnalyticsEvent::analysisGenerated,
                                     {{QStringLiteral("suggestion_count"), QString::number(kept.size())},
                                      {QStringLiteral("categories"), categories.join(QLatin1Char(','))},
                                      {QStringLiteral("generation_time_ms"), QString::number(elapsedMs)}});
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Generated %1 suggestions").arg(kept.size());
    endRun(run);
}

void SuggestionGenerator::fail(const std::shared_ptr<Run> &run, const QString &error, const QString &code)
{
    // Shown on the panel until the next round; a session closed meanwhile has nothing to show.
    if (run->epoch == m_sessionEpoch)
        setRoundProblem(code == QLatin1String("timedOut") ? QStringLiteral("timedOut") : QStringLiteral("failed"));
    if (run->span) {
        run->span->finish(SpanStatus::internalError);
        run->span.reset();
    }
    AnalyticsManager::shared().captureError(error, {{QStringLiteral("operation"), QStringLiteral("suggestion_generation")}});
    qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ Generation failed: %1").arg(error);
    models().reportFailure();
    endRun(run);
}

void SuggestionGenerator::endRun(const std::shared_ptr<Run> &run)
{
    if (run->span) {
        run->span->finish(SpanStatus::ok);
        run->span.reset();
    }
    run->provider.reset();
    setGenerating(false);
    run->promise.finish();
}
