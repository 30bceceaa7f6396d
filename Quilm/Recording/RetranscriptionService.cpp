/*
 * Recognises the saved audio of a recording again and brings the new text back into its transcript
 * bubbles. retranscribeSession copies what it needs on the calling thread, then a worker takes the
 * microphone file and after it the speaker file through transcribeStream, transcribeFile and
 * transcribeInWindows, which yield segments timed from the start of the file. A complete
 * transcript keeps its bubbles and has their text replaced by time overlap; an incomplete one is
 * rebuilt from the segments. retranscribeAndSave adds a last step on the service's own thread that
 * merges the outcome into the stored record. Errors travel as strings inside the result structs,
 * and an empty string means success.
 */
#include "RetranscriptionService.h"

#include "AppLogger.h"
#include "FileStorageManager.h"
#include "OneShotRecognition.h"
#include "RecordsRepository.h"
#include "SpeechRecognizer.h"
#include "SpeechResampler.h"
#include "TranscriberPool.h"
#include "WavDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// canRetranscribe looks for the same two names that the run later opens, so both must go through
// these constants.
const QString micFileName = QStringLiteral("mic.wav");
const QString speakerFileName = QStringLiteral("speaker.wav");

QString recognizerNotReadyText()
{
    return QStringLiteral("The speech recognizer is not ready.");
}

QString nothingTranscribedText()
{
    return QStringLiteral("No audio file of the recording could be transcribed.");
}

// Shortens what it logs: the first 50 characters of each result, and at most three segments per
// result with 30 characters each. A missing language is shown as "auto".
void logResults(const QList<RecognitionResult> &results, const std::optional<QString> &language)
{
    qCDebug(AppLogger::transcription).noquote()
        << QStringLiteral("   %1 results, language %2").arg(results.size()).arg(language.value_or(QStringLiteral("auto")));
    for (qsizetype i = 0; i < results.size(); ++i) {
        const RecognitionResult &result = results.at(i);
        // The recognised text is the last argument filled in, so a "%1" spoken into it cannot be
        // taken for a placeholder by a later arg().
        qCDebug(AppLogger::transcription).noquote() << QStringLiteral("   result[%1]: %2 segments, \"%3\"")
                                                            .arg(i)
                                                            .arg(result.segments.size())
                                                            .arg(result.text.left(50));
        for (qsizetype s = 0; s < std::min<qsizetype>(3, result.segments.size()); ++s) {
            const RecognitionSegment &segment = result.segments.at(s);
            qCDebug(AppLogger::transcription).noquote()
                << QString::asprintf("     [%.2f-%.2f] ", segment.start, segment.end) + segment.text.left(30);
        }
    }
}

/** One pass over a file: its results and segments timed from the start of the file. */
struct Pass
{
    QList<RecognitionResult> results;
    // Set when a window could not be decoded or recognised. Results of earlier windows may then
    // still be in the struct, but the callers here pass on the error alone.
    QString error;
    /** The sample the next window starts at: the end of the file once the pass reached it. */
    qint64 next = 0;
};

/** A window start on the file's timeline, a multiple of three samples so it falls on a 16 kHz sample. */
qint64 alignedSample(double seconds)
{
    // Both steps round down, so a window starts no later than asked. At 48 kHz, 1.00003 s gives
    // sample 48001, which becomes 48000.
    const qint64 sample = qint64(seconds * RetranscriptionService::fileSampleRate);
    return sample - sample % 3;
}

/**
 * Where the window after this one starts, in seconds from this window's start, and how many of its
 * segments (timed from the window's start) are kept. A word the window's end cut in two is heard
 * garbled, or not at all: the segments that reach into the window's last edgeSeconds are left to the
 * next window, which starts in the pause before them and so hears them whole, once. When nothing
 * reaches the edge, the next window still starts edgeSeconds early, so that speech the recognizer
 * could not make out at the cut is heard whole. A window is never moved on by less than
 * minimumAdvanceSeconds: when the recognizer gave one segment across nearly the whole window there
 * is no pause to cut in, and the window is kept whole.
 */
struct WindowCut
{
    qsizetype kept = 0;
    double resume = 0.0;
};

// Expects the segments in time order. With a 30 s window and a 2 s edge, say, the reliable part
// ends at 28 s: of segments 0-10, 10.5-27 and 27.4-30 the first two are kept, and the next window
// starts at 27.2 s, midway through the pause.
WindowCut cutWindow(const QList<RecognitionSegment> &segments, double windowSeconds)
{
    const double reliableEnd = windowSeconds - RetranscriptionService::edgeSeconds;
    WindowCut cut;
    // Counts a leading run only: the first segment that reaches into the edge ends it, and
    // everything after that segment is left to the next window as well.
    while (cut.kept < segments.size() && segments.at(cut.kept).end <= reliableEnd)
        ++cut.kept;
    const double keptEnd = cut.kept > 0 ? segments.at(cut.kept - 1).end : 0.0;
    // Nothing reached the edge, or nothing was heard at all. No kept segment ends after
    // reliableEnd, so resuming there repeats only audio without a kept segment.
    if (cut.kept == segments.size()) {
        cut.resume = std::max(keptEnd, reliableEnd);
        return cut;
    }
    // Segments may overlap. If the last kept one ends at 27.0 and the next starts at 26.8, the cut
    // is placed at 27.0; the plain midpoint of 26.9 would make the next window hear the end of the
    // kept one again.
    const double nextStart = std::max(keptEnd, segments.at(cut.kept).start);
    // With nothing kept there is no pause to halve, so the next window starts right where the
    // first segment does.
    cut.resume = cut.kept > 0 ? (keptEnd + nextStart) / 2.0 : nextStart;
    // Guards progress. A single segment from 0.0 to 29.5 s in a 30 s window would give a resume of
    // 0.0, and the same window would be read again; instead all its segments are kept and the next
    // window follows without overlap.
    if (cut.resume < RetranscriptionService::minimumAdvanceSeconds) {
        cut.kept = segments.size();
        cut.resume = windowSeconds;
    }
    return cut;
}

/**
 * Recognises a file window by window, from sample @p from, at most @p maxWindows windows. Windows
 * overlap where a word may have been cut at a window's end (see cutWindow); each window's segments
 * are shifted by its start, and the pass ends at the sample the next window would start at.
 */
Pass transcribeInWindows(SpeechRecognizer &recognizer, const QString &path, qint64 available,
                         const DecodingOptions &options, qint64 from = 0, int maxWindows = -1)
{
    Pass pass;
    pass.next = from;
    // The counter starts at 0 and only grows, so the default of -1 is never met and means no
    // limit. A start at or past the end returns at once, with neither results nor error.
    for (int windows = 0; pass.next < available && windows != maxWindows; ++windows) {
        const qint64 first = pass.next;
        WavDecoder::Error error;
        const auto window = WavDecoder::decodeRange(path, first, RetranscriptionService::windowSamples, &error);
        if (!window) {
            pass.error = error.description();
            return pass;
        }
        // The file gave no samples although the count promised more. This is treated as the end,
        // not as an error, and next is moved there so that a caller continuing from it finds
        // nothing left to do.
        if (window->isEmpty()) {
            pass.next = available;
            break;
        }
        // The recognizer gets 16 kHz audio, but its segments are timed in seconds, so the change
        // of rate needs no correction below.
        auto outcome = recognizer.transcribe(SpeechResampler::downsample48kTo16k(*window), options);
        if (auto *failure = std::get_if<RecognizerError>(&outcome)) {
            pass.error = failure->message;
            return pass;
        }
        QList<RecognitionResult> results = std::get<QList<RecognitionResult>>(std::move(outcome));
        // Judged by the samples really decoded, not by the size asked for. The last window is not
        // cut: its end is the end of the audio, and no later window could pick up a dropped
        // segment.
        const bool lastWindow = first + window->size() >= available;
        if (lastWindow) {
            pass.next = available;
        } else {
            // The cut is decided over the segments of all results as one list, then dealt back to
            // the results in the loop below.
            QList<RecognitionSegment> segments;
            for (const RecognitionResult &result : results)
                segments.append(result.segments);
            const WindowCut cut = cutWindow(segments, double(window->size()) / RetranscriptionService::fileSampleRate);
            // The segments past the cut are dropped from their results, which keep their order.
            qsizetype left = cut.kept;
            // With five segments to keep and results of three and four, the first keeps three and
            // the second two. Any later result keeps none but stays in the list, with empty text.
            for (RecognitionResult &result : results) {
                const qsizetype keep = std::min(left, result.segments.size());
                result.segments.resize(keep);
                left -= keep;
                // The text is put together again from the kept segments, without a separator, so
                // that it does not still contain words the next window will deliver.
                QString text;
                for (const RecognitionSegment &segment : result.segments)
                    text += segment.text;
                result.text = text;
            }
            // At least three samples forward, one sample at 16 kHz, so the loop moves on even when
            // the resume time rounds down to zero; at most the end of the file.
            pass.next = std::min(available, first + std::max<qint64>(3, alignedSample(cut.resume)));
            if (cut.kept < segments.size())
                qCDebug(AppLogger::transcription).noquote()
                    << QString::asprintf("   window at %.2fs: %lld of %lld segments kept, next window at %.2fs",
                                         double(first) / RetranscriptionService::fileSampleRate, qlonglong(cut.kept),
                                         qlonglong(segments.size()), double(pass.next) / RetranscriptionService::fileSampleRate);
        }
        // Taken from first, because pass.next has already moved to the following window. In a
        // window starting at 27.2 s, a segment at 1.0-3.5 s becomes 28.2-30.7 s.
        const double offset = double(first) / RetranscriptionService::fileSampleRate;
        for (RecognitionResult &result : results) {
            for (RecognitionSegment &segment : result.segments) {
                segment.start += offset;
                segment.end += offset;
            }
            pass.results.append(std::move(result));
        }
    }
    return pass;
}

// The plain mean over segments, whatever their length: -0.2 and -0.6 give -0.4, and nearer to zero
// is better. Without segments it returns -999, so a language in which nothing was heard loses to
// one with an ordinary score.
float computeAverageScore(const QList<RecognitionResult> &results)
{
    float sum = 0.0f;
    int count = 0;
    for (const RecognitionResult &result : results) {
        for (const RecognitionSegment &segment : result.segments) {
            sum += segment.avgLogprob;
            ++count;
        }
    }
    return count == 0 ? -999.0f : sum / float(count);
}

// Joins the results' segments in the order they were produced, without sorting; with windows taken
// front to back that is the order of the file.
QList<RecognitionSegment> collectSegments(const QList<RecognitionResult> &results)
{
    QList<RecognitionSegment> segments;
    for (const RecognitionResult &result : results)
        segments.append(result.segments);
    qCDebug(AppLogger::transcription).noquote() << QStringLiteral("   Total segments collected: %1").arg(segments.size());
    return segments;
}

// An empty error with no segments is a valid result: the file was processed and nothing was
// recognised in it.
struct FileRun
{
    QList<RecognitionSegment> segments;
    QString error;
};

// Detects the language on the first window, then recognises the whole file in windows with that
// language fixed. A failure at any stage gives up the file, and segments already recognised are
// not returned.
FileRun transcribeFile(SpeechRecognizer &recognizer, const QString &path)
{
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("📁 transcribeFile: %1").arg(QFileInfo(path).fileName());
    FileRun run;
    qint64 available = 0;
    WavDecoder::Error error;
    // The sample count found here is the end that every later pass over the file works towards.
    if (!WavDecoder::inspect(path, &available, &error)) {
        run.error = error.description();
        return run;
    }

    // Language detection needs only the first window; the rest of the file is never held at once.
    const auto head = WavDecoder::decodeRange(path, 0, std::min(available, RetranscriptionService::windowSamples), &error);
    if (!head) {
        run.error = error.description();
        return run;
    }
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   Loaded %1 samples for language detection").arg(head->size());
    const LanguageGuess guess = OneShotRecognition::detectLanguage(recognizer, SpeechResampler::downsample48kTo16k(*head));

    // Both candidates must be present, as they are dereferenced below. An ambiguous guess that
    // lacks one takes the ordinary path with whatever top language it has.
    if (guess.ambiguous && guess.topLanguage && guess.secondLanguage) {
        // The two candidates are compared on the first window only; the chosen one's window is kept
        // and the rest of the file is recognised once, in that language.
        const QString lang1 = *guess.topLanguage;
        const QString lang2 = *guess.secondLanguage;
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("🔄 Ambiguous language: comparing %1 vs %2").arg(lang1, lang2);
        // A limit of one window makes this a trial run; its next field records where recognition
        // has to continue if this language wins.
        Pass first = transcribeInWindows(recognizer, path, available, RetranscriptionService::fileOptions(lang1, false), 0, 1);
        if (!first.error.isEmpty()) {
            run.error = first.error;
            return run;
        }
        Pass second = transcribeInWindows(recognizer, path, available, RetranscriptionService::fileOptions(lang2, false), 0, 1);
        if (!second.error.isEmpty()) {
            run.error = second.error;
            return run;
        }
        const float score1 = computeAverageScore(first.results);
        const float score2 = computeAverageScore(second.results);
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("📊 Scores: %1=%2, %3=%4").arg(lang1, QString::asprintf("%.2f", score1), lang2, QString::asprintf("%.2f", score2));
        // A tie goes to the detector's top language, which includes the case where neither trial
        // produced a segment and both score -999.
        const bool keepFirst = score2 <= score1;
        const QString chosen = keepFirst ? lang1 : lang2;
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("✅ Chose %1").arg(chosen);
        // The scores are already computed, so the winner can be moved out; first and second must
        // not be read after this.
        Pass best = keepFirst ? std::move(first) : std::move(second);
        // Continues from the winner's own cut, since the two trials may have ended their window at
        // different places. For a file of a single window next is already the end, and this pass
        // returns empty.
        const Pass rest = transcribeInWindows(recognizer, path, available, RetranscriptionService::fileOptions(chosen, false), best.next);
        if (!rest.error.isEmpty()) {
            run.error = rest.error;
            return run;
        }
        best.results.append(rest.results);
        logResults(best.results, chosen);
        run.segments = collectSegments(best.results);
        return run;
    }

    // The prefill prompt is switched on only when detection gave no language; otherwise the
    // language is passed explicitly and the prompt stays off, as in the comparison above.
    const Pass pass = transcribeInWindows(recognizer, path, available,
                                          RetranscriptionService::fileOptions(guess.topLanguage, !guess.topLanguage));
    if (!pass.error.isEmpty()) {
        run.error = pass.error;
        return run;
    }
    logResults(pass.results, guess.topLanguage);
    run.segments = collectSegments(pass.results);
    return run;
}

/** Transcribes one of the record's files with its log lines; false when the file was not transcribed. */
bool transcribeStream(const std::shared_ptr<SpeechRecognizer> &recognizer, const QString &folder, const QString &name,
                      QList<RecognitionSegment> *segments)
{
    // An empty folder must not reach QDir, which takes an empty path as the current directory and
    // could find an unrelated file of that name there.
    const QString path = folder.isEmpty() ? QString() : QDir(folder).filePath(name);
    if (path.isEmpty() || !QFile::exists(path)) {
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   ⏭️ %1 not found, skipping").arg(name);
        return false;
    }
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("📁 Transcribing %1...").arg(name);
    // A missing recognizer is turned into an ordinary failed run, so it is logged and reported
    // like any other. The output list is written only on success and otherwise stays as the caller
    // made it.
    const FileRun run = recognizer ? transcribeFile(*recognizer, path) : FileRun{{}, recognizerNotReadyText()};
    if (!run.error.isEmpty()) {
        qCWarning(AppLogger::transcription).noquote() << QStringLiteral("   ⚠️ %1 failed: %2").arg(name, run.error);
        return false;
    }
    *segments = run.segments;
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   ✅ %1: %2 segments").arg(name).arg(run.segments.size());
    return true;
}

QString recordFolder(const QString &id)
{
    return FileStorageManager::shared().recordDirectory(id);
}

} // namespace

RetranscriptionService::RetranscriptionService(QObject *parent)
    : QObject(parent)
{
}

// Gives every pass over a file the same settings, with only the language and the prefill prompt
// varying, so the scores of two candidate languages can be compared.
DecodingOptions RetranscriptionService::fileOptions(const std::optional<QString> &language, bool usePrefillPrompt)
{
    DecodingOptions options;
    options.verbose = false;
    options.translate = false;
    options.language = language;
    // Starts at zero; five fallback steps of 0.2 span the temperatures from 0.0 to 1.0.
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = usePrefillPrompt;
    options.usePrefillCache = true;
    options.detectLanguage.reset();
    options.skipSpecialTokens = true;
    // Timestamps must stay on: the window cut, the mapping to bubbles and the rebuilt bubbles all
    // work from segment times.
    options.withoutTimestamps = false;
    options.wordTimestamps = true;
    options.clipTimestamps.clear();
    options.windowClipTime = 1.0f;
    options.suppressBlank = false;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.3f;
    return options;
}

// Needs a ready recognizer, at least one of the two audio files, and a way to place the text. An
// incomplete transcript is rebuilt from segments and so needs no sample spans; otherwise one
// bubble with a span is enough. It checks the disk on each call.
bool RetranscriptionService::canRetranscribe(const VoiceRecord &record) const
{
    const bool hasSpan = record.transcriptIncomplete
        || std::any_of(record.transcriptionBubbles.cbegin(), record.transcriptionBubbles.cend(),
                       [](const TranscriptionBubble &bubble) { return bubble.hasSampleSpan(); });
    const QString folder = recordFolder(record.id);
    const bool hasAudio = !folder.isEmpty()
        && (QFile::exists(QDir(folder).filePath(micFileName)) || QFile::exists(QDir(folder).filePath(speakerFileName)));
    const bool ready = TranscriberPool::shared().isRecognizerReady();
    return hasSpan && hasAudio && ready;
}

QFuture<RetranscriptionService::Outcome> RetranscriptionService::retranscribeSession(const VoiceRecord &record,
                                                                                     Progress progress)
{
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("🔄 retranscribeSession: recordId=%1, bubbles=%2").arg(record.id).arg(record.transcriptionBubbles.size());
    // The recognizer, the folder and the parts of the record are fetched here, before the worker
    // starts, so the worker asks neither shared object and does not depend on the caller's record.
    // The shared pointer keeps the recognizer alive for the whole run; a null one is reported by
    // the worker.
    const std::shared_ptr<SpeechRecognizer> recognizer = TranscriberPool::shared().sharedRecognizer();
    const QString folder = recordFolder(record.id);
    const QList<TranscriptionBubble> bubbles = record.transcriptionBubbles;
    const bool incomplete = record.transcriptIncomplete;

    QPointer<RetranscriptionService> self(this);
    // Posts the progress call to the thread the service lives in, so the callback does not run on
    // the worker. The total is fixed at three steps.
    auto report = [self, progress](int step) {
        if (!progress || !self)
            return;
        QMetaObject::invokeMethod(self.data(), [progress, step] { progress(step, 3); }, Qt::QueuedConnection);
    };

    // The lambda does not capture this, so the mapping functions it calls must remain static.
    return QtConcurrent::run([recognizer, folder, bubbles, incomplete, report]() -> Outcome {
        report(1);
        Outcome outcome;
        QList<RecognitionSegment> micSegments;
        QList<RecognitionSegment> speakerSegments;
        // One file after the other: the shared recognizer is never asked for both at once.
        const bool micRead = transcribeStream(recognizer, folder, micFileName, &micSegments);
        // Steps mark stages rather than successes: they advance even when a file was skipped or
        // failed.
        report(2);
        const bool speakerRead = transcribeStream(recognizer, folder, speakerFileName, &speakerSegments);
        report(3);
        outcome.filesTranscribed = int(micRead) + int(speakerRead);

        // Hands back the original bubbles together with the error, so the outcome still carries
        // the old transcript.
        if (outcome.filesTranscribed == 0) {
            outcome.bubbles = bubbles;
            outcome.error = recognizer ? nothingTranscribedText() : recognizerNotReadyText();
            qCWarning(AppLogger::transcription).noquote() << QStringLiteral("❌ retranscribeSession failed: %1").arg(outcome.error);
            return outcome;
        }

        if (incomplete) {
            // The bubbles lack the last speech: the transcript is rebuilt from the segments. A file
            // that exists but could not be recognised keeps its source's bubbles, and the mark.
            const auto present = [&folder](const QString &name) {
                return !folder.isEmpty() && QFile::exists(QDir(folder).filePath(name));
            };
            // A source is done when its file was read or does not exist. If the microphone file
            // was read but an existing speaker file failed, the speaker bubbles are kept, the
            // microphone ones are rebuilt, and the transcript stays marked incomplete.
            const bool micDone = micRead || !present(micFileName);
            const bool speakerDone = speakerRead || !present(speakerFileName);
            QList<TranscriptionBubble> kept;
            for (const TranscriptionBubble &bubble : bubbles) {
                const bool speaker = bubble.audioSource() == AudioSource::Speaker;
                if (speaker ? !speakerDone : !micDone)
                    kept << bubble;
            }
            outcome.bubbles = bubblesFromSegments(micSegments, speakerSegments, kept);
            // Counts each bubble built from a segment, whether or not its text differs from
            // before; the carried-over ones are left out.
            outcome.updatedCount = int(outcome.bubbles.size() - kept.size());
            outcome.stillIncomplete = !micDone || !speakerDone;
            qCInfo(AppLogger::transcription).noquote()
                << QStringLiteral("✅ retranscribeSession rebuilt an incomplete transcript: %1 bubbles").arg(outcome.bubbles.size());
            return outcome;
        }

        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("🔗 Mapping segments to bubbles...");
        outcome.bubbles = mapSegmentsToBubbles(micSegments, speakerSegments, bubbles);
        // Comparing by index relies on the mapping returning exactly one bubble per input, in the
        // same order. The new ids do not count as an update.
        for (qsizetype i = 0; i < bubbles.size(); ++i)
            outcome.updatedCount += outcome.bubbles.at(i).text != bubbles.at(i).text ? 1 : 0;
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("✅ retranscribeSession complete: %1/%2 bubbles updated").arg(outcome.updatedCount).arg(bubbles.size());
        return outcome;
    });
}

// The continuation runs in the service's thread because this is its context. RecordsRepository is
// for the GUI thread only, so the service has to live there. The returned future finishes after
// the save, not after the recognition.
QFuture<RetranscriptionService::Outcome> RetranscriptionService::retranscribeAndSave(const VoiceRecord &record,
                                                                                     Progress progress)
{
    return retranscribeSession(record, std::move(progress)).then(this, [record](Outcome outcome) {
        if (!outcome.succeeded())
            return outcome;
        // Start from the stored record so details edited while the run lasted are not reverted.
        VoiceRecord updated = RecordsRepository::shared().record(record.id).value_or(record);
        // Compared with the record the run started from, not with the outcome, because a rebuilt
        // transcript may rightly have a different number of bubbles.
        if (updated.transcriptionBubbles.size() != record.transcriptionBubbles.size()) {
            outcome.error = QStringLiteral("The transcript of the recording changed while it was re-transcribed.");
            return outcome;
        }
        // Only the bubbles and the incomplete mark come from the run; everything else stays as
        // stored.
        updated.transcriptionBubbles = outcome.bubbles;
        updated.transcriptIncomplete = outcome.stillIncomplete;
        QString error;
        // A failed save is reported through the same error field, while the outcome keeps the
        // newly recognised bubbles.
        if (!RecordsRepository::shared().saveRecord(updated, &error))
            outcome.error = error;
        return outcome;
    });
}

// Gives each bubble the text of all segments of its own source that overlap it in time. The
// number, order and positions of the bubbles do not change, and a segment that spans two bubbles
// lends its whole text to both.
QList<TranscriptionBubble> RetranscriptionService::mapSegmentsToBubbles(const QList<RecognitionSegment> &micSegments,
                                                                        const QList<RecognitionSegment> &speakerSegments,
                                                                        const QList<TranscriptionBubble> &bubbles)
{
    qCDebug(AppLogger::transcription).noquote() << QStringLiteral("   mapSegmentsToBubbles: mic=%1, speaker=%2, bubbles=%3")
                                                        .arg(micSegments.size())
                                                        .arg(speakerSegments.size())
                                                        .arg(bubbles.size());
    QList<TranscriptionBubble> mapped;
    mapped.reserve(bubbles.size());
    for (qsizetype i = 0; i < bubbles.size(); ++i) {
        const TranscriptionBubble &bubble = bubbles.at(i);
        const bool speaker = bubble.audioSource() == AudioSource::Speaker;
        const QList<RecognitionSegment> &segments = speaker ? speakerSegments : micSegments;
        const float start = float(bubble.startSampleIndex) / float(fileSampleRate);
        const float end = float(bubble.endSampleIndex) / float(fileSampleRate);
        qCDebug(AppLogger::transcription).noquote()
            << QString::asprintf("   Bubble[%lld] [%s]: %.2f-%.2fs (samples: %lld-%lld)", qlonglong(i), speaker ? "spk" : "mic",
                                 start, end, qlonglong(bubble.startSampleIndex), qlonglong(bubble.endSampleIndex));

        QStringList texts;
        for (const RecognitionSegment &segment : segments) {
            // Strict on both sides, so merely touching is no overlap: for a bubble at 2-5 s, a
            // segment at 4.9-6 s matches and one at 5-6 s does not. A bubble whose two indices are
            // 0 matches no segment starting at or after zero.
            if (segment.start < end && segment.end > start) {
                texts << segment.text;
                qCDebug(AppLogger::transcription).noquote()
                    << QString::asprintf("       [%.2f-%.2f] ", segment.start, segment.end) + segment.text.left(30);
            }
        }
        qCDebug(AppLogger::transcription).noquote() << QStringLiteral("     → Found %1 matching segments").arg(texts.size());
        // One left-to-right pass: three spaces in a row become two, as a plain replace does.
        const QString newText = texts.join(QLatin1Char(' ')).trimmed().replace(QStringLiteral("  "), QStringLiteral(" "));

        TranscriptionBubble next = bubble;
        // A fresh id is given even when the text stays the same, so ids taken from the old
        // transcript do not match the result.
        next.id = QUuid::createUuid();
        next.source = speaker ? QStringLiteral("speaker") : QStringLiteral("microphone");
        // No overlapping text leaves the old text in place. This also covers a file that failed
        // while the other succeeded: its segment list is empty, so its bubbles keep what they had.
        if (newText.isEmpty()) {
            qCDebug(AppLogger::transcription).noquote() << QStringLiteral("     ⚠️ No matching text, keeping original");
        } else if (newText == bubble.text) {
            qCDebug(AppLogger::transcription).noquote() << QStringLiteral("     ℹ️ Text unchanged");
        } else {
            qCDebug(AppLogger::transcription).noquote()
                << QStringLiteral("     ✅ Text updated: \"%1...\" → \"%2...\"").arg(bubble.text.left(30), newText.left(30));
            next.text = newText;
        }
        mapped.append(next);
    }
    return mapped;
}

// Makes one bubble per non-blank segment and merges them by time with the bubbles to keep, which
// are taken over unchanged.
QList<TranscriptionBubble> RetranscriptionService::bubblesFromSegments(const QList<RecognitionSegment> &micSegments,
                                                                       const QList<RecognitionSegment> &speakerSegments,
                                                                       const QList<TranscriptionBubble> &keptBubbles)
{
    QList<TranscriptionBubble> built = keptBubbles;
    const auto add = [&built](const QList<RecognitionSegment> &segments, AudioSource source) {
        for (const RecognitionSegment &segment : segments) {
            // One left-to-right pass: three spaces in a row become two, as the mapping does.
            const QString text = segment.text.trimmed().replace(QStringLiteral("  "), QStringLiteral(" "));
            if (text.isEmpty())
                continue;
            // Negative times are raised to zero, and an end before the start is moved up to it, so
            // no bubble runs backwards.
            const double start = std::max(0.0, double(segment.start));
            const double end = std::max(start, double(segment.end));
            // Sample 0 means "no position": a segment at the very start is placed at sample 1.
            const qint64 startSample = std::max<qint64>(1, qint64(start * fileSampleRate));
            // At least one sample past the start, so the span is never empty. At 48 kHz, 1.5-2.0 s
            // becomes samples 72000-96000, while a segment at 0.0-0.0 becomes 1-2 with both
            // millisecond times still 0.
            const qint64 endSample = std::max<qint64>(startSample + 1, qint64(end * fileSampleRate));
            built << TranscriptionBubble(source, text, qint64(start * 1000.0), qint64(end * 1000.0), startSample, endSample);
        }
    };
    add(micSegments, AudioSource::Microphone);
    add(speakerSegments, AudioSource::Speaker);
    // The sort must be stable: for equal start times the order of insertion decides, which is kept
    // bubbles, then microphone, then speaker.
    std::stable_sort(built.begin(), built.end(), [](const TranscriptionBubble &a, const TranscriptionBubble &b) {
        return a.startMs < b.startMs;
    });
    return built;
}
