#pragma once

#include "AnalysisItem.h"
#include "LLMProvider.h"
#include "MeetingContext.h"
#include "Result.h"
#include "SharedInstance.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/**
 * @brief Turns the transcript of a saved recording into one analysis: builds the prompts, adds
 * passages of earlier conversations when the knowledge base is on, asks the model manager's
 * provider and cleans the answer. Keeps nothing between calls.
 *
 * Call from any thread; the work runs on the generator's own threads. Called on the GUI thread it
 * reads the provider and the settings there at once; called elsewhere it reads them through the
 * GUI thread, which must then not wait for the future.
 */
class AnalysisGenerator : public SharedInstance<AnalysisGenerator>
{
public:
    using ProviderSource = std::function<QFuture<Result<std::shared_ptr<LLMProvider>>>()>;

    AnalysisGenerator();
    ~AnalysisGenerator();

    /**
     * @brief The analysis of @p type of @p transcript (one "[label]: text" line per bubble) in
     * @p language. Passages of the record @p recordId are left out of retrieval; @p meetingContext,
     * when given, goes in front of the transcript. Errors of the model manager and the provider
     * are passed on unchanged; a failed retrieval only leaves the passages out.
     */
    [[nodiscard]] QFuture<Result<QString>> generate(const QString &transcript, AnalysisType type, const QString &language,
                                                    const std::optional<QString> &recordId,
                                                    const std::optional<MeetingContext> &meetingContext);

    /** @brief Tests: another source of the provider (empty: the model manager's). */
    void setProviderSource(ProviderSource source);
    /** @brief Tests: another reading of the knowledge-base switch (empty: the settings store). */
    void setRagEnabledSource(std::function<bool()> source);

    /** @brief Passages asked of the knowledge base. */
    static constexpr int retrievalDepth = 5;

private:
    bool readRagEnabled() const;

    mutable std::mutex m_mutex;
    ProviderSource m_providerSource;
    std::function<bool()> m_ragEnabledSource;
    QThreadPool m_pool;
};
