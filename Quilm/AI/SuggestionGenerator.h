#pragma once

#include "LLMProvider.h"
#include "MeetingContext.h"
#include "SharedInstance.h"
#include "Suggestion.h"
#include "SuggestionGenerating.h"
#include "Transcription.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class RAGRetrieving;
class SettingsProviding;

/** @brief What the live suggestions need of the model manager; the shared ModelManager by default. */
class SuggestionModelSource
{
public:
    virtual ~SuggestionModelSource() = default;
    /** @brief A ready provider, or why there is none. Never waits on the calling thread. */
    [[nodiscard]] virtual QFuture<Result<std::shared_ptr<LLMProvider>>> getProvider() = 0;
    /** @brief Counts one failed generation (three in a row reload the server). */
    virtual void reportFailure() = 0;
    /** @brief Starts the failure count again. */
    virtual void reportSuccess() = 0;
    /** @brief Starts the server ahead of time when live suggestions are on. */
    virtual QFuture<void> preload() = 0;
};

/**
 * @brief Turns the recent live transcript into one to three short hints while a meeting runs.
 *
 * Fed with the whole transcript on every update, it decides itself when a generation is due: the
 * first at least 20 s after the session's first update, then at most one per 20 s counted from
 * the end of the previous attempt, and never two at once. The context is the last 120 s of speech.
 * State lives on the GUI thread; the model, the retrieval and the model manager are reached
 * through futures, so the interface never waits for them.
 */
class SuggestionGenerator : public SuggestionGenerating, public SharedInstance<SuggestionGenerator>
{
    Q_OBJECT
    /** @brief The suggestions on show: maps with id, category (raw value), content and timestamp. */
    Q_PROPERTY(QVariantList suggestions READ suggestionsList NOTIFY suggestionsChanged)
    /** @brief A generation is running. */
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    /**
     * @brief Why the last round showed nothing new, for the panel: "" (nothing to say), "failed"
     * (the model or its server failed), "timedOut" (the model did not answer in time) or
     * "tooLittleContext" (Refresh with too little recent speech). It stays until the model answers
     * a round, and is cleared at the end of the session.
     */
    Q_PROPERTY(QString roundProblem READ roundProblem NOTIFY roundProblemChanged)
    /**
     * @brief Why the last round went without passages of earlier meetings although the knowledge
     * base is on: "" (it had them, or needed none), "modelNotReady" (the embedding model is still
     * being downloaded or loaded) or "modelUnavailable" (it could not be had).
     */
    Q_PROPERTY(QString retrievalNotice READ retrievalNotice NOTIFY retrievalNoticeChanged)

public:
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 suggestionIntervalSeconds = 20;
    static constexpr qsizetype minTranscriptLength = 50;
    static constexpr qint64 firstSuggestionDelaySeconds = 20;
    static constexpr qint64 contextWindowSeconds = 120;
    static constexpr qsizetype minRetrievalLength = 200;
    static constexpr int maxAnswerChars = 1200;

    /** @brief The application's generator: the shared model manager and settings, the installed retriever. */
    explicit SuggestionGenerator(QObject *parent = nullptr);
    /** @brief Tests: other collaborators; null ones are the application's. */
    SuggestionGenerator(SuggestionModelSource *models, SettingsProviding *settings, Clock clock, QObject *parent = nullptr);
    ~SuggestionGenerator() override;

    /** @brief Where passages come from; null (the default) reads the installed RAGRetrieving at each use. */
    void setRagRetriever(RAGRetrieving *retriever) { m_ragRetriever = retriever; }

    void generateSuggestions(const QList<Transcription> &transcript, const std::optional<QString> &sessionLanguage,
                             const std::optional<MeetingContext> &meetingContext) override;
    void clear() override;
    void startSession(const std::optional<QString> &recordingId, const std::optional<MeetingContext> &meetingContext) override;

    /** @brief generateSuggestions() whose future finishes when the update has been dealt with. */
    QFuture<void> handleTranscriptUpdate(const QList<Transcription> &transcript, const std::optional<QString> &sessionLanguage,
                                         const std::optional<MeetingContext> &meetingContext);
    /** @brief forceRefresh() whose future finishes when the generation has ended. */
    QFuture<void> refresh();
    /** @brief Starts the language-model server ahead of the first generation when suggestions are on. */
    QFuture<void> preloadModel();

    [[nodiscard]] QList<Suggestion> suggestions() const { return m_suggestions; }
    [[nodiscard]] QVariantList suggestionsList() const;
    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }
    [[nodiscard]] QString roundProblem() const { return m_roundProblem; }
    [[nodiscard]] QString retrievalNotice() const { return m_retrievalNotice; }
    [[nodiscard]] bool isSessionActive() const { return m_isSessionActive; }

    /** @brief "ru" when more than 30 % of at least 11 letters are Cyrillic, otherwise "en". */
    [[nodiscard]] static QString detectLanguage(const QString &text);

public Q_SLOTS:
    /** @brief The refresh button: generates now from the last transcript, ignoring delay and interval. */
    void forceRefresh();

Q_SIGNALS:
    void suggestionsChanged();
    void isGeneratingChanged();
    void roundProblemChanged();
    void retrievalNoticeChanged();

private:
    struct Run;
    friend class SharedInstance<SuggestionGenerator>;

    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QString prepareContext() const;
    [[nodiscard]] QSet<Suggestion::Category> typesForPrompt() const;
    QFuture<void> generateNewSuggestions(const QString &context);
    void continueWithProvider(const std::shared_ptr<Run> &run, const Result<std::shared_ptr<LLMProvider>> &provider);
    void askModel(const std::shared_ptr<Run> &run, const QString &ragContext);
    void finishWithAnswer(const std::shared_ptr<Run> &run, const QString &answer);
    void fail(const std::shared_ptr<Run> &run, const QString &error, const QString &code = QString());
    void setRoundProblem(const QString &problem);
    void setRetrievalNotice(const QString &notice);
    void endRun(const std::shared_ptr<Run> &run);
    void setGenerating(bool generating);
    [[nodiscard]] SuggestionModelSource &models() const;
    [[nodiscard]] SettingsProviding &settings() const;

    QList<Suggestion> m_suggestions;
    bool m_isGenerating = false;
    QString m_roundProblem;
    QString m_retrievalNotice;
    QList<Transcription> m_transcriptionBuffer;
    std::optional<QDateTime> m_lastSuggestionTime; // none: the distant past
    std::optional<QDateTime> m_sessionStartTime;
    bool m_isSessionActive = true;
    std::optional<QString> m_sessionLanguage;
    std::optional<QString> m_currentRecordingId;
    std::optional<MeetingContext> m_currentMeetingContext;
    RAGRetrieving *m_ragRetriever = nullptr;
    SuggestionModelSource *m_models = nullptr;
    SettingsProviding *m_settings = nullptr;
    Clock m_clock;
    std::unique_ptr<SuggestionModelSource> m_ownModels;
    // Bumped by clear(): a generation that started in a closed session publishes nothing.
    quint64 m_sessionEpoch = 0;
};

/** @brief The live-suggestion generator for QML, the shared instance. */
struct SuggestionGeneratorQml
{
    Q_GADGET
    QML_FOREIGN(SuggestionGenerator)
    QML_NAMED_ELEMENT(SuggestionGenerator)
    QML_SINGLETON

public:
    static SuggestionGenerator *create(QQmlEngine *, QJSEngine *) { return SuggestionGenerator::qmlInstance(); }
};
