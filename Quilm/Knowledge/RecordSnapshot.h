#pragma once

#include "UserDocument.h"
#include "VoiceRecord.h"

#include <QList>
#include <functional>

/** @brief A copy of the saved recordings, newest first. */
using RecordListSource = std::function<QList<VoiceRecord>()>;

/**
 * @brief The record store's list, read on the GUI thread where the store lives: directly when
 * called there, otherwise by a blocking hop (never call it from code the GUI thread waits on).
 */
[[nodiscard]] QList<VoiceRecord> recordStoreSnapshot();

/** @brief A copy of the imported documents. */
using DocumentListSource = std::function<QList<UserDocument>()>;

/** @brief The document library's list, read on the GUI thread like recordStoreSnapshot(). */
[[nodiscard]] QList<UserDocument> documentLibrarySnapshot();
