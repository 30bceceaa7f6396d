#pragma once

#include "Result.h"

#include <QList>
#include <QString>

/**
 * @brief The embedding model as the document indexer needs it; the knowledge base provides it.
 *
 * The indexer calls it from its own worker thread, one call at a time; calls may block. Without an
 * installed implementation every indexing run fails with the model-load error.
 */
class DocumentEmbedding
{
public:
    virtual ~DocumentEmbedding() = default;

    /** @brief The length of every embedding of the model in use. */
    static constexpr int dimensions = 768;

    /** @brief Loads the model when needed (fetching its files the first time); false when it cannot be. */
    [[nodiscard]] virtual bool checkModelAvailable() = 0;
    /** @brief The embedding of @p text (the model cuts it to its longest input). */
    [[nodiscard]] virtual Result<QList<float>> embed(const QString &text) = 0;
};
