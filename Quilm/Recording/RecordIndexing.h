#pragma once

#include "Result.h"
#include "VoiceRecord.h"

/**
 * @brief What the save pipeline needs of the knowledge base: indexing a saved record. Installed by
 * the application; without one, nothing is indexed.
 */
class RecordIndexing
{
public:
    virtual ~RecordIndexing() = default;

    /** @brief Indexes @p record's transcript, replacing what was indexed for it before. Any thread. */
    virtual Result<void> indexRecord(const VoiceRecord &record) = 0;
};
