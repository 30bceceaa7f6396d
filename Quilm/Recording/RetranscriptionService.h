#pragma once

#include "SharedInstance.h"

#include "DecodingOptions.h"
#include "TranscriptionBubble.h"
#include "VoiceRecord.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class SpeechRecognizer;

/**
 * @brief Runs the speech recognizer again over a saved recording's "mic.wav" and "speaker.wav" and
 * replaces the texts of its saved bubbles with what the recognizer hears inside each bubble's span.
 * A record whose transcript is marked incomplete lacks bubbles for its last speech: its transcript
 * is built anew, one bubble per recognised segment, so nothing said is left out.
 *
 * Files are read in windows of @c windowSamples, never whole, so an hours-long recording costs the
 * memory of one window. A window ends where it ends, often inside a word: the segments that reach
 * its last @c edgeSeconds are left out and the next window starts in the pause before them, so a
 * word across a window's end is recognised once and whole. Language detection reads only the first
 * window, and when it cannot tell two languages apart they are compared on that window alone, so the
 * file is recognised once. The work runs off the GUI thread on the shared recognizer; progress and
 * the result come back on the GUI thread.
 */
class RetranscriptionService : public QObject, public SharedInstance<RetranscriptionService>
{
    Q_OBJECT

public:
    /** @brief (step, total) on the GUI thread: (1, 3) before the microphone file, (2, 3) and (3, 3) after each file. */
    using Progress = std::function<void(int step, int total)>;

    /** @brief Rate of the recording files; bubble sample indices count at this rate. */
    static constexpr int fileSampleRate = 48000;
    /** @brief 30 s: whisper's own window, and all that language detection looks at. */
    static constexpr qint64 windowSamples = 30 * qint64(fileSampleRate);
    /**
     * @brief The end of a window where a word may be cut: segments reaching into it are recognised
     * again by the next window, which starts before them.
     */
    static constexpr double edgeSeconds = 2.0;
    /** @brief The least a window moves on, so that a file is always recognised to its end. */
    static constexpr double minimumAdvanceSeconds = 10.0;

    struct Outcome
    {
        /** @brief In the record's order and number; the input texts when nothing could be transcribed. */
        QList<TranscriptionBubble> bubbles;
        /** @brief Bubbles whose text changed. */
        int updatedCount = 0;
        /** @brief Files that were read and recognised (0, 1 or 2). */
        int filesTranscribed = 0;
        /**
         * @brief The record was marked incomplete and an audio file of it could not be recognised:
         * its speech may still be missing, so the mark stays.
         */
        bool stillIncomplete = false;
        /** @brief Empty on success; else a fixed English sentence. */
        QString error;

        [[nodiscard]] bool succeeded() const { return error.isEmpty(); }
    };


    explicit RetranscriptionService(QObject *parent = nullptr);

    /**
     * @brief Some bubble has a sample span (or the transcript is marked incomplete), a WAV file of
     * the record exists and the recognizer is ready.
     */
    [[nodiscard]] bool canRetranscribe(const VoiceRecord &record) const;

    /**
     * @brief The record's bubbles with new texts; saves nothing. Fails (with the input bubbles) when
     * the recognizer is not ready or when neither file could be transcribed.
     */
    QFuture<Outcome> retranscribeSession(const VoiceRecord &record, Progress progress = {});

    /**
     * @brief retranscribeSession, then on success stores the new bubbles in the record store, with
     * the incomplete mark cleared once every file of the record was recognised.
     */
    QFuture<Outcome> retranscribeAndSave(const VoiceRecord &record, Progress progress = {});

    /** @brief The options of every pass over a file; only language and prefill prompt vary. */
    [[nodiscard]] static DecodingOptions fileOptions(const std::optional<QString> &language, bool usePrefillPrompt);

    /** @brief New bubbles whose texts are the segments overlapping each bubble's span (strictly). */
    [[nodiscard]] static QList<TranscriptionBubble> mapSegmentsToBubbles(const QList<RecognitionSegment> &micSegments,
                                                                         const QList<RecognitionSegment> &speakerSegments,
                                                                         const QList<TranscriptionBubble> &bubbles);

    /**
     * @brief A transcript built from the segments alone: one bubble per segment with text, in the
     * order of their start in the files, timed and placed by the segment. The bubbles of a source
     * in @p keptBubbles (a file that could not be recognised) stay as they were.
     */
    [[nodiscard]] static QList<TranscriptionBubble> bubblesFromSegments(const QList<RecognitionSegment> &micSegments,
                                                                        const QList<RecognitionSegment> &speakerSegments,
                                                                        const QList<TranscriptionBubble> &keptBubbles = {});
};
