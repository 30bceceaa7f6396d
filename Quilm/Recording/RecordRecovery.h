#pragma once

#include "Result.h"
#include "VoiceRecord.h"

#include <QString>

class FileStorageManager;

/**
 * @brief Brings back what a crash or a power cut left of a recording: a record folder with its
 * WAV files but no "metadata.json". Nothing here deletes anything.
 */
namespace RecordRecovery {

/** @brief What a repaired file holds. */
struct WavFacts
{
    int sampleRate = 0;
    qint64 samples = 0;
};

/**
 * @brief Rewrites the size fields of a 16-bit mono PCM file with the 44-byte header the recorder
 * writes so that they describe the data actually present (a half sample at the end is left out of
 * the count; data past the format's 32-bit limit is not counted). Fails, touching nothing, on a
 * file that does not start with such a header.
 */
Result<WavFacts> repairWavHeader(const QString &path);

/**
 * @brief Notes in @p folder that its recording's save failed (the marker is an empty file, which a
 * full disk still takes): when its audio is recovered later, it was kept after a failed save, not
 * cut short by a crash. False when the note could not be written.
 */
bool noteSaveFailed(const QString &folder);
/** @brief The recording's save succeeded after all: the note goes. */
void clearSaveFailed(const QString &folder);
/** @brief Whether @p folder holds the note of a failed save. */
[[nodiscard]] bool saveHadFailed(const QString &folder);

/**
 * @brief Settles the temporary files of "metadata.json" that a process ended between their write
 * and their rename left in @p folder (named ".metadata.json.XXXXXX"; only those older than this
 * process, never one of its own writes): the newest complete one, a record of this folder, becomes
 * "metadata.json" when that is missing or older; every other one is removed. Returns whether one
 * became "metadata.json".
 */
bool settleUnfinishedMetadata(const QString &folder);

/** @brief True when @p folder has a "mic.wav" or "speaker.wav" but no "metadata.json". */
[[nodiscard]] bool isInterrupted(const QString &folder);

/**
 * @brief Repairs the folder's WAV files and writes a record for them ("metadata.json"): the title
 * from the folder's time, created at that time, duration from the microphone file (else the speaker
 * file), status completed, no text yet but one untranscribed span per file so re-transcription can
 * fill the transcript.
 */
Result<VoiceRecord> recover(FileStorageManager &storage, const QString &id);

} // namespace RecordRecovery
