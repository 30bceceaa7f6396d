/*
 * Replaces the language model, its manager, the retrieval and the settings with in-memory objects
 * that a test scripts through public fields and inspects afterwards. FakeModelSource hands out its
 * one FakeProvider, which logs each call and answers from a queue, immediately or on release().
 * FakeRetriever logs its queries under a mutex because they come from a worker, while the other
 * fakes have no locking. Answers and flags have to be set before the call that is to see them.
 */
#pragma once

#include "LLMProvider.h"
#include "RAGRetrieving.h"
#include "SettingsProviding.h"
#include "Suggestion.h"
#include "SuggestionGenerator.h"

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QPromise>
#include <QStringList>
#include <memory>

/** A language model that answers what the test says, at once or when the test releases it. */
class FakeProvider : public LLMProvider
{
public:
    struct Call
    {
        QString systemPrompt;
        QString userPrompt;
        int maxChars;
    };
    QList<Call> calls;
    /** The next answers; an Error fails the call. */
    QList<Result<QString>> answers;
    /** Hold every answer until release() is called. */
    bool hold = false;

    bool isReady() const override { return true; }
    /* Forwards with an empty system prompt, so both entry points end up in the same log and draw
       from the same queue. */
    QFuture<Result<QString>> generate(const QString &prompt, int maxChars) override { return generateChat({}, prompt, maxChars); }
    QFuture<Result<QString>> generateChat(const QString &systemPrompt, const QString &userPrompt, int maxChars) override
    {
        calls.append({systemPrompt, userPrompt, maxChars});
        /* The answer leaves the queue when the call is made, even if it is held. Answers queued
           between the call and release() therefore go to later calls. An empty queue is no error:
           the default text is given. */
        Result<QString> answer = answers.isEmpty() ? Result<QString>(QStringLiteral("INFO: a default answer long enough"))
                                                   : answers.takeFirst();
        if (!hold)
            return QtFuture::makeReadyFuture(answer);
        /* There is room for one held call. A second one replaces the promise, and destroying an
           unfinished QPromise cancels the future of the first. */
        m_held = std::make_unique<QPromise<Result<QString>>>();
        m_held->start();
        m_heldAnswer = std::make_unique<Result<QString>>(answer);
        return m_held->future();
    }
    void cleanup() override {}

    /** Lets the held call answer. */
    void release()
    {
        /* Cleared even when no call is waiting, so calls after release() are answered at once
           until the test sets hold again. */
        hold = false;
        if (!m_held)
            return;
        m_held->addResult(*m_heldAnswer);
        m_held->finish();
        /* Dropping the promise makes a second release() do nothing. */
        m_held.reset();
    }

private:
    std::unique_ptr<QPromise<Result<QString>>> m_held;
    std::unique_ptr<Result<QString>> m_heldAnswer;
};

/** The model manager as the generator sees it: hands out the fake provider and counts reports. */
class FakeModelSource : public SuggestionModelSource
{
public:
    /* Shared with the generator, so the test can queue answers and read the calls on the same
       object that getProvider() gives out. */
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    bool available = true;
    int failures = 0;
    int successes = 0;
    int providerRequests = 0;
    int preloads = 0;

    QFuture<Result<std::shared_ptr<LLMProvider>>> getProvider() override
    {
        ++providerRequests;
        if (!available)
            return QtFuture::makeReadyFuture(Result<std::shared_ptr<LLMProvider>>(LLMError::modelNotLoaded()));
        /* The conversion to the base pointer is spelled out because Result holds exactly that
           type. */
        return QtFuture::makeReadyFuture(Result<std::shared_ptr<LLMProvider>>(std::shared_ptr<LLMProvider>(provider)));
    }
    void reportFailure() override { ++failures; }
    void reportSuccess() override { ++successes; }
    QFuture<void> preload() override
    {
        ++preloads;
        return QtFuture::makeReadyFuture();
    }
};

/** Retrieval that notes its queries and answers a fixed block or an error. Called on a worker. */
class FakeRetriever : public RAGRetrieving
{
public:
    struct Query
    {
        QString query;
        int topK;
        std::optional<QString> language;
        std::optional<QString> exclude;
    };
    /* Read under the lock but assigned by the test without it, so set it before a worker can be
       retrieving. */
    Result<QString> answer = QString();

    Result<QString> retrieveAndFormat(const QString &query, int topK, const std::optional<QString> &language,
                                      const std::optional<QString> &exclude) override
    {
        QMutexLocker lock(&m_mutex);
        m_queries.append({query, topK, language, exclude});
        return answer;
    }
    /* Returns a copy made under the lock, so the test can walk through it while a worker appends
       more. */
    QList<Query> queries()
    {
        QMutexLocker lock(&m_mutex);
        return m_queries;
    }

private:
    QMutex m_mutex;
    QList<Query> m_queries;
};

/** The settings the AI features read, in memory. */
class FakeSettings : public SettingsProviding
{
public:
    /* The suggestion setters write to these fields, so a test sees what the code under test
       stored. The rag flag has no setter and is changed directly. */
    bool suggestionsEnabled = true;
    QSet<QString> suggestionTypes {QStringLiteral("info")};
    bool rag = false;

    QString selectedModelId() const override { return {}; }
    /* The setters for models, microphone and language drop their value; the matching getters keep
       answering the same. */
    void setSelectedModelId(const QString &) override {}
    QString selectedOllamaModel() const override { return {}; }
    void setSelectedOllamaModel(const QString &) override {}
    std::optional<QString> selectedLocalModelFilename() const override { return std::nullopt; }
    void setSelectedLocalModelFilename(const std::optional<QString> &) override {}
    std::optional<QString> selectedMicrophoneUID() const override { return std::nullopt; }
    void setSelectedMicrophoneUID(const std::optional<QString> &) override {}
    bool isSuggestionsEnabled() const override { return suggestionsEnabled; }
    void setIsSuggestionsEnabled(bool enabled) override { suggestionsEnabled = enabled; }
    QSet<QString> selectedSuggestionTypes() const override { return suggestionTypes; }
    void setSelectedSuggestionTypes(const QSet<QString> &types) override { suggestionTypes = types; }
    bool ragEnabled() const override { return rag; }
    bool ragAutoIndex() const override { return false; }
    bool calendarEnabled() const override { return false; }
    bool autoDetectMeeting() const override { return false; }
    QSet<QString> selectedCalendarIds() const override { return {}; }
    QString selectedLanguage() const override { return QStringLiteral("en"); }
    void setSelectedLanguage(const QString &) override {}
};

/** Suggestions as "category: content" lines, for comparisons that print what differs. */
inline QStringList described(const QList<Suggestion> &suggestions)
{
    QStringList lines;
    for (const Suggestion &suggestion : suggestions)
        lines << SuggestionCategories::rawValue(suggestion.category) + QStringLiteral(": ") + suggestion.content;
    return lines;
}
