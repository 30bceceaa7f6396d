#pragma once

#include "UserDocument.h"
#include "VoiceRecord.h"

#include <QList>
#include <atomic>
#include <functional>
#include <optional>

/** @brief A copy of the saved recordings, newest first. */
using RecordListSource = std::function<QList<VoiceRecord>()>;

/**
 * @brief The record store's list, read on the GUI thread where the store lives: directly when
 * called there, otherwise by a blocking hop (never call it from code the GUI thread waits on).
 */
[[nodiscard]] QList<VoiceRecord> recordStoreSnapshot();

/**
 * @brief A copy of the saved recordings for work that may be stopped: none when @p stop was set
 * while the store was still being read (a quit during a large library's load).
 */
using StoppableRecordListSource = std::function<std::optional<QList<VoiceRecord>>(const std::atomic_bool &stop)>;

/** @brief recordStoreSnapshot(), given up once @p stop is set. */
[[nodiscard]] std::optional<QList<VoiceRecord>> stoppableRecordStoreSnapshot(const std::atomic_bool &stop);

/** @brief A copy of the imported documents. */
using DocumentListSource = std::function<QList<UserDocument>()>;

/** @brief The document library's list, read on the GUI thread like recordStoreSnapshot(). */
[[nodiscard]] QList<UserDocument> documentLibrarySnapshot();
