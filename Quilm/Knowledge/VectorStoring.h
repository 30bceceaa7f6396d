#pragma once

#include "DocumentChunk.h"
#include "RAGTypes.h"
#include "Result.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

struct TranscriptChunk;

/** @brief What the retriever needs of the vector store: nearest neighbours. Thread-safe. */
class VectorStoring
{
public:
    virtual ~VectorStoring() = default;

    /**
     * @brief At most @p topK stored chunks nearest to @p query, nearest first, never of
     * @p excludeRecordId (its chunks do not take places among the @p topK). @p language has no effect.
     */
    [[nodiscard]] virtual Result<QList<RAGSearchResult>> search(const std::vector<float> &query, int topK,
                                                                const std::optional<QString> &language,
                                                                const std::optional<QString> &excludeRecordId) = 0;
};
