#pragma once

#include "Result.h"

#include <QString>
#include <optional>

/**
 * @brief Where the AI features get passages of earlier conversations and imported documents for
 * their prompts. The knowledge base provides it; the composition root installs it
 * (Installed<RAGRetrieving>). Without one installed, prompts go without passages.
 */
class RAGRetrieving
{
public:
    virtual ~RAGRetrieving() = default;

    /**
     * @brief The prompt block of at most @p topK passages similar to @p query (similarity at least
     * 0.3), leaving out the record @p excludeCurrentRecordId; "" when none qualifies. Blocks: call
     * it off the GUI thread.
     */
    [[nodiscard]] virtual Result<QString> retrieveAndFormat(const QString &query, int topK,
                                                            const std::optional<QString> &language,
                                                            const std::optional<QString> &excludeCurrentRecordId) = 0;
};
