/*
 * Checks the re-transcription of saved voice records from their WAV files, from the pure
 * segment-to-bubble mapping up to what ends up on disk. Most tests build a record in a temporary
 * folder, write "mic.wav" or "speaker.wav" next to it, let the shared service run, and compare the
 * outcome, the progress steps and the stored record. The service reaches its recognizer through
 * the shared TranscriberPool, so a test changes what is heard by swapping that pool: real
 * whisper.cpp behind a measuring wrapper, or a scripted fake. Storage, repository and pool are set
 * up once before the tests and shared by them, so a test that swaps the pool has to put the old
 * one back. Audio files are 48 kHz and recognizer buffers 16 kHz, which is why sizes are divided
 * by 3 throughout.
 */
#include "FakeRecognizer.h"
#include "FileStorageManager.h"
#include "RecordId.h"
#include "RecordsRepository.h"
#include "RetranscriptionService.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "WavDecoder.h"
#include "WavEncoder.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

/** The real whisper.cpp recognizer, noting the size of every buffer it is handed. */
class MeasuringRecognizer : public SpeechRecognizer
{
public:
    // Shares ownership of the real recognizer, which does all the work; this wrapper adds only the
    // bookkeeping.
    explicit MeasuringRecognizer(std::shared_ptr<SpeechRecognizer> real) : m_real(std::move(real)) { }

    RecognizerOutcome<LanguageDetection> detectLanguage(const QVector<float> &samples16k) override
    {
        // The size is noted before the call is passed on, so a recognition that fails is counted
        // as well.
        record(m_detectSizes, samples16k.size());
        return m_real->detectLanguage(samples16k);
    }
    RecognizerOutcome<QList<RecognitionResult>> transcribe(const QVector<float> &samples16k,
                                                           const DecodingOptions &options) override
    {
        record(m_transcribeSizes, samples16k.size());
        return m_real->transcribe(samples16k, options);
    }
    void unloadModels() override { m_real->unloadModels(); }

    // Returns a copy taken under the lock, so a test can go through the sizes while another
    // recognition adds to the list.
    QList<qsizetype> detectSizes() const { QMutexLocker lock(&m_mutex); return m_detectSizes; }
    QList<qsizetype> transcribeSizes() const { QMutexLocker lock(&m_mutex); return m_transcribeSizes; }
    void clear() { QMutexLocker lock(&m_mutex); m_detectSizes.clear(); m_transcribeSizes.clear(); }

private:
    // The list is one of the two members below. The lock covers only the append, not the
    // recognition that follows, so reading the sizes does not wait for whisper. QMutex is not
    // recursive, so this must not be called with the lock already held.
    void record(QList<qsizetype> &list, qsizetype size) { QMutexLocker lock(&m_mutex); list << size; }

    std::shared_ptr<SpeechRecognizer> m_real;
    // Mutable because the const getters have to lock it too.
    mutable QMutex m_mutex;
    QList<qsizetype> m_detectSizes;
    QList<qsizetype> m_transcribeSizes;
};

using Steps = QList<QPair<int, int>>;

// Linear interpolation that puts two samples between each pair of neighbours: 0.0 and 0.3 become
// 0.0, 0.1, 0.2, 0.3, 0.3, 0.3. The result is exactly three times as long, so the tests can divide
// a 48 kHz length by 3 and get the 16 kHz size without a remainder.
QVector<float> upsampleTo48k(const QVector<float> &samples16k)
{
    QVector<float> out(samples16k.size() * 3);
    for (qsizetype i = 0; i < samples16k.size(); ++i) {
        const float a = samples16k.at(i);
        // The last sample has no neighbour to move towards, so its value is held for all three
        // outputs.
        const float b = i + 1 < samples16k.size() ? samples16k.at(i + 1) : a;
        for (int k = 0; k < 3; ++k)
            out[i * 3 + k] = a + (b - a) * float(k) / 3.0f;
    }
    return out;
}

// Times follow from the positions at 48 samples a millisecond, rounded down: sample 96000 is 2000
// ms, and sample 1 is still 0 ms. A bubble made with 0 and 0 stands for one without a position.
TranscriptionBubble bubble(AudioSource source, const QString &text, qint64 startSample, qint64 endSample)
{
    return TranscriptionBubble(source, text, startSample / 48, endSample / 48, startSample, endSample);
}

// Sets only the times and the text; the other fields keep the defaults of RecognitionSegment.
RecognitionSegment segment(double start, double end, const QString &text)
{
    RecognitionSegment s;
    s.start = start;
    s.end = end;
    s.text = text;
    return s;
}


/**
 * A recognizer that hears words as tone bursts, one pitch a word, in the samples it is handed, the
 * way whisper hears speech: a burst cut by the start or the end of the buffer is only a piece of a
 * word and comes out garbled (the first letters of the word); words closer than a quarter second
 * make one segment, timed in whisper's 20 ms steps.
 */
struct ToneWord
{
    QString name;
    // The pitches lie 120 Hz apart, so a measured pitch finds its word as long as it is less than
    // 60 Hz off.
    double hertz;
};

// The test data names words by their index in this list, so a change of order changes what the
// tone files say. The first three letters of each word differ, which keeps a cut word recognisable
// in a failure message.
const QList<ToneWord> &toneWords()
{
    static const QList<ToneWord> words{{QStringLiteral("alpha"), 300},   {QStringLiteral("bravo"), 420},
                                       {QStringLiteral("charlie"), 540}, {QStringLiteral("delta"), 660},
                                       {QStringLiteral("echo"), 780},    {QStringLiteral("foxtrot"), 900}};
    return words;
}

// Cuts the buffer into 10 ms frames, marks the loud ones, takes each run of loud frames as one
// word and names it by its pitch. There is one result for any input; an empty or silent buffer
// gives a result without segments or text.
QList<RecognitionResult> hearToneWords(const QVector<float> &samples16k)
{
    constexpr int rate = 16000;
    constexpr int frame = rate / 100;
    // Whole frames only: up to 159 samples at the end of the buffer are left out, so the end of
    // the buffer means the end of the last whole frame.
    const qsizetype frames = samples16k.size() / frame;
    QList<bool> active(frames);
    for (qsizetype f = 0; f < frames; ++f) {
        double energy = 0.0;
        for (int i = 0; i < frame; ++i)
            energy += double(samples16k[f * frame + i]) * samples16k[f * frame + i];
        // Root mean square of the frame. A tone of amplitude 0.3 has about 0.21, far above the
        // threshold, and the silence between words has 0.
        active[f] = std::sqrt(energy / frame) > 0.02;
    }
    RecognitionResult result;
    RecognitionSegment current;
    bool open = false;
    for (qsizetype f = 0; f < frames;) {
        if (!active[f]) {
            ++f;
            continue;
        }
        // After the loop, end is the first quiet frame after the burst, or the frame count when
        // the burst runs to the end of the buffer.
        qsizetype end = f;
        while (end < frames && active[end])
            ++end;
        // A sine changes sign twice a cycle, so half the sign changes divided by the length in
        // seconds is the pitch: about 300 changes in 0.5 s give 300 Hz.
        int crossings = 0;
        for (qsizetype i = f * frame + 1; i < end * frame; ++i)
            crossings += (samples16k[i - 1] < 0.0f) != (samples16k[i] < 0.0f) ? 1 : 0;
        const double hertz = crossings / 2.0 / (double(end - f) / 100.0);
        const ToneWord &word = *std::min_element(toneWords().cbegin(), toneWords().cend(), [hertz](const ToneWord &a, const ToneWord &b) {
            return std::abs(a.hertz - hertz) < std::abs(b.hertz - hertz);
        });
        // A burst that touches the first or last frame counts as cut even if it happens to be
        // complete, because nothing in the buffer shows where the word really starts or ends.
        const bool cut = f == 0 || end == frames;
        const QString heard = cut ? word.name.left(3) : word.name;
        // Times are widened to the 20 ms grid, the start down and the end up, so the segment
        // covers the whole burst: frames 401 to 407 become 4.00 s to 4.08 s.
        const double start = std::floor(double(f) / 100.0 / 0.02) * 0.02;
        const double stop = std::ceil(double(end) / 100.0 / 0.02) * 0.02;
        // The pause is measured between the widened times. Words 0.05 s apart share a segment;
        // words 0.3 s apart stay separate even after both ends are widened.
        if (open && start - current.end < 0.25) {
            current.text += QLatin1Char(' ') + heard;
            current.end = stop;
        } else {
            if (open)
                result.segments << current;
            // The text starts with a space, so that the segment texts can be put together below
            // without a separator.
            current = RecognitionSegment{start, stop, QLatin1Char(' ') + heard, -0.2f, 1.2f, 0.01f};
            open = true;
        }
        // Goes on behind the burst. At least one loud frame was taken, so the loop moves forward
        // each time.
        f = end;
    }
    // The loop stores a segment only when the next one begins, so the last one is still open here.
    if (open)
        result.segments << current;
    for (const RecognitionSegment &segment : std::as_const(result.segments))
        result.text += segment.text;
    result.language = QStringLiteral("en");
    return {result};
}

/** Words said into a file: the word's index in toneWords(), its start and end in seconds. */
using SpokenWords = QList<std::tuple<int, double, double>>;

/** A 48 kHz file of silence with the words of @p spoken. */
QVector<float> toneFile(double seconds, const SpokenWords &spoken)
{
    // Positions are seconds times 48000: a word at 4.0 s starts at sample 192000. The part of a
    // word that would lie past the end of the file is left out.
    QVector<float> samples(qsizetype(seconds * 48000), 0.0f);
    for (const auto &[index, start, end] : spoken) {
        const double hertz = toneWords().at(index).hertz;
        for (qsizetype i = qsizetype(start * 48000); i < qsizetype(end * 48000) && i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2.0 * M_PI * hertz * double(i) / 48000.0));
    }
    return samples;
}
} // namespace

// Each test makes a record with a fresh id, so the shared storage does not mix their files. The
// shared services are set from raw pointers to the members below, which therefore have to live
// until cleanupTestCase() has cleared them.
class TestRetranscription : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order, so the repository, which was given a pointer to this
    // storage, goes before it, and the temporary folder above goes last.
    std::unique_ptr<FileStorageManager> m_storage;
    std::unique_ptr<RecordsRepository> m_repository;
    std::unique_ptr<TranscriberPool> m_pool;
    // The same object the pool hands out, kept here so that tests can read the sizes. It is null
    // until the pool has loaded its model, and it collects sizes across tests, so a test calls
    // clear() before its run.
    std::shared_ptr<MeasuringRecognizer> m_recognizer;
    QVector<float> m_speech48k;

    // Creates the folder of the record, which writeFile() needs, but does not save the record: a
    // test first sets its flags and then saves it itself.
    VoiceRecord makeRecord(const QList<TranscriptionBubble> &bubbles)
    {
        VoiceRecord record{.id = RecordId::generate(),
                           .title = QStringLiteral("Weekly sync"),
                           .createdAt = QDateTime::currentDateTimeUtc(),
                           .transcriptionBubbles = bubbles};
        QString error;
        // On failure the QVERIFY macros execute a bare return, which does not compile in a
        // function that returns a value. The lambda takes that return; the failure is still
        // recorded.
        [&] { QVERIFY2(!m_storage->createRecordingDirectory(record.id, &error).isEmpty(), qPrintable(error)); }();
        return record;
    }

    void writeFile(const VoiceRecord &record, const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(m_storage->recordDirectory(record.id)).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Runs one re-transcription to its end while the event loop keeps turning. The caller passes
    // an empty list, because the wait below is for exactly three entries, and the list must
    // outlive the run, since the callback writes through the pointer.
    RetranscriptionService::Outcome run(const VoiceRecord &record, Steps *steps)
    {
        auto future = RetranscriptionService::shared().retranscribeAndSave(
            record, [steps](int step, int total) { *steps << qMakePair(step, total); });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 240000); }();
        // The finished future alone does not show that all progress reports have arrived, so these
        // are waited for separately.
        [&] { QTRY_COMPARE(steps->size(), 3); }();
        return future.result();
    }

private slots:
    void initTestCase()
    {
        // Moves the standard paths to test locations, so that nothing touches the real settings or
        // data of the user.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_storage = std::make_unique<FileStorageManager>(m_dir.path());
        FileStorageManager::setShared(m_storage.get());
        m_repository = std::make_unique<RecordsRepository>(m_storage.get());
        RecordsRepository::setShared(m_repository.get());

        // The factory ignores the model name it is given and loads the tiny test model. If that
        // fails, the error goes back to the pool and m_recognizer stays null.
        m_pool = std::make_unique<TranscriberPool>([this](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_MULTI), 2);
            if (auto *failure = std::get_if<RecognizerError>(&created))
                return *failure;
            m_recognizer = std::make_shared<MeasuringRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
            return std::shared_ptr<SpeechRecognizer>(m_recognizer);
        });
        TranscriberPool::setShared(m_pool.get());
        m_pool->loadSelectedModel();
        // Loading goes on in the background. The tests use m_recognizer without a null check, so
        // they may start only once the model is ready; a failure here makes Qt Test skip them all.
        QTRY_VERIFY_WITH_TIMEOUT(m_pool->isRecognizerReady(), 60000);

        int rate = 0;
        const QVector<float> jfk = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
        // The upsampling by three gives 48 kHz only from a 16 kHz file.
        QCOMPARE(rate, 16000);
        m_speech48k = upsampleTo48k(jfk);
    }

    void cleanupTestCase()
    {
        // Cleared while the objects still exist, in the reverse order of their setting, so that no
        // shared pointer outlives the members of this class.
        TranscriberPool::setShared(nullptr);
        RecordsRepository::setShared(nullptr);
        FileStorageManager::setShared(nullptr);
    }

    // The pure mapping: strict overlap, joining and spacing, sources, bubbles without positions.
    void mapsSegmentsToBubbles()
    {
        const QList<RecognitionSegment> mic{segment(2.0, 4.0, QStringLiteral(" Hello")), segment(3.0, 3.5, QStringLiteral(" world")),
                                            segment(6.0, 7.0, QStringLiteral("a ")), segment(6.5, 7.5, QStringLiteral(" b"))};
        const QList<RecognitionSegment> speaker{segment(0.5, 1.0, QStringLiteral("from them"))};
        QList<TranscriptionBubble> bubbles{
            bubble(AudioSource::Microphone, QStringLiteral("old 1"), 96000, 192000),   // 2-4 s: both words
            bubble(AudioSource::Microphone, QStringLiteral("old 2"), 192000, 240000),  // 4-5 s: only touches
            bubble(AudioSource::Microphone, QStringLiteral("old 3"), 300000, 340000),  // 6.25-7.08 s
            bubble(AudioSource::Microphone, QStringLiteral("no position"), 0, 0),
            bubble(AudioSource::Speaker, QStringLiteral("old they"), 10000, 60000),
        };
        // The copy keeps the 2-4 s span, so with its source changed it should still receive the
        // microphone's words, as the last expected text says.
        bubbles << bubbles.first();
        bubbles.last().source = QStringLiteral("Speaker"); // not exactly "speaker": a microphone bubble

        const QList<TranscriptionBubble> mapped = RetranscriptionService::mapSegmentsToBubbles(mic, speaker, bubbles);
        QCOMPARE(mapped.size(), bubbles.size());
        // White space at the outer ends goes, but spaces at a joint stay as they come: "a " and "
        // b" give two spaces. Bubbles without an overlapping segment keep their old text.
        const QStringList texts{QStringLiteral("Hello world"), QStringLiteral("old 2"), QStringLiteral("a  b"),
                                QStringLiteral("no position"), QStringLiteral("from them"), QStringLiteral("Hello world")};
        for (qsizetype i = 0; i < mapped.size(); ++i) {
            QCOMPARE(mapped[i].text, texts[i]);
            // A bubble gets a new id even when its text stays the same.
            QVERIFY(mapped[i].id != bubbles[i].id);
            QCOMPARE(mapped[i].startMs, bubbles[i].startMs);
            QCOMPARE(mapped[i].endMs, bubbles[i].endMs);
            QCOMPARE(mapped[i].startSampleIndex, bubbles[i].startSampleIndex);
            QCOMPARE(mapped[i].endSampleIndex, bubbles[i].endSampleIndex);
        }
        // The source is written back in its plain form, so the odd "Speaker" comes out as
        // "microphone".
        QCOMPARE(mapped[4].source, QStringLiteral("speaker"));
        QCOMPARE(mapped[5].source, QStringLiteral("microphone"));
    }

    // The transcript built from segments alone: empty segments dropped, both sources in the order
    // of their start, times and sample positions from the segment (never sample 0), and the bubbles
    // of a source whose file could not be read kept as they were.
    void buildsBubblesFromSegments()
    {
        const QList<RecognitionSegment> mic{segment(0.0, 1.5, QStringLiteral(" Hello  there ")), segment(4.0, 5.0, QStringLiteral("  ")),
                                            segment(6.0, 7.25, QStringLiteral("last words"))};
        const QList<RecognitionSegment> speaker{segment(2.0, 3.0, QStringLiteral("from them"))};
        const QList<TranscriptionBubble> built = RetranscriptionService::bubblesFromSegments(mic, speaker);
        QCOMPARE(built.size(), 3);
        // Unlike the mapping onto old bubbles, building from segments also reduces inner runs of
        // spaces to one.
        QCOMPARE(built[0].text, QStringLiteral("Hello there"));
        QCOMPARE(built[0].source, QStringLiteral("microphone"));
        // A start of 0.0 s is raised to sample 1, because 0 would read as a bubble without a
        // position. The end is 1.5 s times 48000, which is 72000.
        QCOMPARE(built[0].startSampleIndex, qint64(1));
        QCOMPARE(built[0].endSampleIndex, qint64(72000));
        QCOMPARE(built[1].text, QStringLiteral("from them"));
        QCOMPARE(built[1].source, QStringLiteral("speaker"));
        QCOMPARE(built[1].startMs, qint64(2000));
        QCOMPARE(built[1].endMs, qint64(3000));
        QCOMPARE(built[2].text, QStringLiteral("last words"));
        QCOMPARE(built[2].startSampleIndex, qint64(288000));
        QCOMPARE(built[2].endSampleIndex, qint64(348000));
        QVERIFY(std::all_of(built.cbegin(), built.cend(), [](const TranscriptionBubble &b) { return b.hasSampleSpan(); }));

        const TranscriptionBubble kept = bubble(AudioSource::Speaker, QStringLiteral("kept"), 48000 * 5, 48000 * 6);
        // The kept bubble starts at 5 s and so is sorted between the segments at 0 s and 6 s, not
        // added at the end.
        const QList<TranscriptionBubble> withKept = RetranscriptionService::bubblesFromSegments(mic, {}, {kept});
        QCOMPARE(withKept.size(), 3);
        QCOMPARE(withKept[1].text, QStringLiteral("kept"));
    }

    // A record saved before its last speech was recognised: its transcript is rebuilt from the audio
    // through whisper.cpp, so it covers the speech that was missing, and the mark goes, on disk too.
    // When a file of the record cannot be read, its bubbles stay and so does the mark.
    void fillsAnIncompleteTranscript_data()
    {
        QTest::addColumn<bool>("speakerDamaged");
        QTest::newRow("every file read") << false;
        QTest::newRow("speaker file damaged") << true;
    }
    void fillsAnIncompleteTranscript()
    {
        QFETCH(bool, speakerDamaged);
        const qint64 length = m_speech48k.size();
        // The live transcript had only the first words when the save went on without the rest.
        QList<TranscriptionBubble> bubbles{bubble(AudioSource::Microphone, QStringLiteral("And so my fellow Americans"), 1, 48000 * 3)};
        if (speakerDamaged)
            bubbles << bubble(AudioSource::Speaker, QStringLiteral("what they said"), 48000, 96000);
        VoiceRecord record = makeRecord(bubbles);
        record.transcriptIncomplete = true;
        writeFile(record, QStringLiteral("mic.wav"), WavEncoder::encode(m_speech48k, 48000));
        if (speakerDamaged)
            writeFile(record, QStringLiteral("speaker.wav"), QByteArray("not a wave file, only some text bytes"));
        QVERIFY(m_repository->saveRecord(record));
        QVERIFY(RetranscriptionService::shared().canRetranscribe(record));
        // The loading and the earlier tests share this recognizer; without the reset their sizes
        // would be added to the sum below.
        m_recognizer->clear();

        Steps steps;
        const RetranscriptionService::Outcome outcome = run(record, &steps);
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error));
        QCOMPARE(outcome.stillIncomplete, speakerDamaged);

        // A second repository on the same storage, so the checks look at what was saved and not at
        // what the first one holds in memory.
        RecordsRepository reread(m_storage.get());
        const auto stored = reread.record(record.id);
        QVERIFY(stored);
        QCOMPARE(stored->transcriptIncomplete, speakerDamaged);
        QStringList micTexts;
        QStringList speakerTexts;
        for (const TranscriptionBubble &b : stored->transcriptionBubbles) {
            QVERIFY(b.hasSampleSpan());
            // Segment times come from the model and can run a little past the audio, so one second
            // more than the file is accepted.
            QVERIFY(b.endSampleIndex <= length + 48000);
            (b.audioSource() == AudioSource::Speaker ? speakerTexts : micTexts) << b.text;
        }
        // The test model's words mean nothing: what shows the gap filled is that the whole file,
        // the speech after the saved words included, went through the recognizer, and that the
        // microphone's transcript is now its text, no longer the saved placeholder.
        qsizetype given = 0;
        for (const qsizetype size : m_recognizer->transcribeSizes())
            given += size;
        // The file fits in one window, so each pass hands over its whole 16 kHz length. An 11 s
        // file gives 176000 samples, or 352000 when two languages are tried, and both pass the
        // remainder check.
        QVERIFY2(given > 0 && given % (length / 3) == 0, qPrintable(QString::number(given)));
        QVERIFY(!micTexts.isEmpty());
        QVERIFY(!micTexts.contains(QStringLiteral("And so my fellow Americans")));
        QCOMPARE(speakerTexts, speakerDamaged ? QStringList{QStringLiteral("what they said")} : QStringList());
        QFile metadata(QDir(m_storage->recordDirectory(record.id)).filePath(QStringLiteral("metadata.json")));
        QVERIFY(metadata.open(QIODevice::ReadOnly));
        // The key is left out of the file when the mark is not set, so searching for its name is
        // enough.
        QCOMPARE(metadata.readAll().contains("transcriptIncomplete"), speakerDamaged);
    }

    // A saved record with "mic.wav" only, through whisper.cpp: speaker bubbles and bubbles without a
    // position keep their texts, progress runs 1..3 of 3, and the record is stored with the new bubbles.
    void retranscribesSavedRecord()
    {
        const qint64 length = m_speech48k.size();
        VoiceRecord record = makeRecord({
            bubble(AudioSource::Microphone, QStringLiteral("what we said"), 1, length),
            bubble(AudioSource::Speaker, QStringLiteral("what they said"), 48000, 96000),
            bubble(AudioSource::Microphone, QStringLiteral("before positions"), 0, 0),
        });
        // There is no "speaker.wav", so the speaker bubble keeps its text although it has a
        // position.
        writeFile(record, QStringLiteral("mic.wav"), WavEncoder::encode(m_speech48k, 48000));
        QVERIFY(m_repository->saveRecord(record));
        QVERIFY(RetranscriptionService::shared().canRetranscribe(record));
        m_recognizer->clear();

        Steps steps;
        const RetranscriptionService::Outcome outcome = run(record, &steps);
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error));
        QCOMPARE(outcome.filesTranscribed, 1);
        // Three steps are reported although the record has one file, because the total does not
        // depend on the files present.
        QCOMPARE(steps, (Steps{{1, 3}, {2, 3}, {3, 3}}));
        // One detection, on the whole file brought down to 16 kHz.
        QCOMPARE(m_recognizer->detectSizes(), QList<qsizetype>{length / 3});

        QCOMPARE(outcome.bubbles.size(), 3);
        QCOMPARE(outcome.bubbles[1].text, QStringLiteral("what they said"));
        QCOMPARE(outcome.bubbles[2].text, QStringLiteral("before positions"));
        // Only bubbles whose text really changed are counted, and the model could return the old
        // words, so the expected count follows from the result.
        QCOMPARE(outcome.updatedCount, outcome.bubbles[0].text != QStringLiteral("what we said") ? 1 : 0);
        QVERIFY(!outcome.bubbles[0].text.isEmpty());

        // What the record store holds, and what a fresh store reads back from disk.
        RecordsRepository reread(m_storage.get());
        const auto stored = reread.record(record.id);
        QVERIFY(stored);
        QCOMPARE(stored->transcriptionBubbles.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(stored->transcriptionBubbles[i].text, outcome.bubbles[i].text);
            QCOMPARE(stored->transcriptionBubbles[i].startSampleIndex, record.transcriptionBubbles[i].startSampleIndex);
            QCOMPARE(stored->transcriptionBubbles[i].endSampleIndex, record.transcriptionBubbles[i].endSampleIndex);
        }
        QCOMPARE(stored->title, record.title);
    }

    // A long file is read and recognised in windows through whisper.cpp: no buffer handed to the
    // recognizer is longer than one 30 s window, the windows reach the end of the file, each moves
    // on by at least its least advance, and the segments they keep follow each other in time.
    void processesLongFileInWindows()
    {
        QVector<float> long48k;
        // Speech and one second of silence in turn until 65 s are reached, then cut to that
        // length. An 11 s clip is used six times, which gives 72 s before the cut.
        while (long48k.size() < 65 * 48000)
            long48k << m_speech48k << QVector<float>(48000, 0.0f);
        long48k.resize(65 * 48000);
        VoiceRecord record = makeRecord({bubble(AudioSource::Speaker, QStringLiteral("late words"), 62 * 48000, 64 * 48000)});
        // With the mark set, the bubbles are built from the segments themselves and not mapped
        // onto the one old bubble, so the order of the segments can be checked below.
        record.transcriptIncomplete = true;
        writeFile(record, QStringLiteral("speaker.wav"), WavEncoder::encode(long48k, 48000));
        m_recognizer->clear();

        Steps steps;
        const RetranscriptionService::Outcome outcome = run(record, &steps);
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error));
        // Language is detected once, on the first full window: 30 s at 48 kHz are 1440000 samples,
        // at 16 kHz 480000.
        QCOMPARE(m_recognizer->detectSizes(), QList<qsizetype>{RetranscriptionService::windowSamples / 3});
        const QList<qsizetype> sizes = m_recognizer->transcribeSizes();
        const qsizetype window16k = RetranscriptionService::windowSamples / 3;
        const qsizetype file16k = long48k.size() / 3;
        // The smallest step gives the largest number of windows. With a step of 20 s, for example,
        // a 65 s file would allow 3 + 2 = 5 calls: one for the rest at the end and one for a
        // second language.
        const auto leastAdvance = qsizetype(RetranscriptionService::minimumAdvanceSeconds * 16000);
        QVERIFY(!sizes.isEmpty());
        // An ambiguous language costs one more first window, never a second pass over the file.
        QVERIFY2(sizes.size() <= file16k / leastAdvance + 2, qPrintable(QString::number(sizes.size())));
        for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
            QCOMPARE(sizes[i], window16k);
        // Only the window that reaches the end of the file can be shorter, so a short last buffer
        // shows that the end was reached.
        QVERIFY(sizes.last() < window16k);
        for (qsizetype i = 1; i < outcome.bubbles.size(); ++i)
            QVERIFY2(outcome.bubbles[i].startMs >= outcome.bubbles[i - 1].endMs,
                     qPrintable(QStringLiteral("%1 ms after %2 ms").arg(outcome.bubbles[i].startMs).arg(outcome.bubbles[i - 1].endMs)));
    }

    // A word across the end of a 30 s window is heard whole, once: the window's last segments are
    // recognised again by the next window, which starts in the pause before them; nothing is heard
    // twice, also where words follow each other through the whole file, or a whole word sits in the
    // window's last seconds.
    void wordsAcrossWindowEndsAreHeardOnce_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<SpokenWords>("spoken");
        // The first window ends at 30 s, in the middle of the word from 29.6 s to 30.4 s. Heard
        // there it would be "bra"; it comes out whole only if a later window starts before 29.6 s.
        QTest::newRow("a word across the first window's end")
            << 50.0 << SpokenWords{{0, 4.0, 4.6}, {3, 27.6, 28.5}, {1, 29.6, 30.4}, {2, 45.0, 45.6}};
        SpokenWords running;
        // Words of 0.5 s with pauses of 0.3 s, just long enough to keep each word a segment of its
        // own. The loop makes 93 words, the last one ending at 74.3 s.
        for (int k = 0; 0.2 + 0.8 * k + 0.5 < 75.0; ++k)
            running << std::make_tuple(k % 6, 0.2 + 0.8 * k, 0.7 + 0.8 * k);
        QTest::newRow("a word every 0.8 s through the file") << 76.0 << running;
        // The words at 29.8 s and 30.35 s are so close that they form one segment lying across 30
        // s, and the word at 59.5 s lies across 60 s.
        QTest::newRow("words across both old window ends")
            << 95.0 << SpokenWords{{4, 12.0, 13.0}, {5, 29.8, 30.3}, {0, 30.35, 31.0}, {1, 59.5, 60.6}, {2, 90.0, 91.0}};
    }
    void wordsAcrossWindowEndsAreHeardOnce()
    {
        QFETCH(double, seconds);
        QFETCH(SpokenWords, spoken);
        auto ear = std::make_shared<FakeRecognizer>();
        // Only one candidate language, so no window is tried a second time for another language.
        ear->onDetect = [](const QVector<float> &) {
            return RecognizerOutcome<LanguageDetection>(LanguageDetection{QStringLiteral("en"), {{QStringLiteral("en"), -0.1f}}});
        };
        ear->onTranscribe = [](const QVector<float> &samples, const DecodingOptions &) {
            return RecognizerOutcome<QList<RecognitionResult>>(hearToneWords(samples));
        };
        TranscriberPool scripted([ear](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            return std::shared_ptr<SpeechRecognizer>(ear);
        });
        TranscriberPool::setShared(&scripted);
        // Declared after the scripted pool and so run before that pool is destroyed: the shared
        // pointer is back on m_pool in time, also when a check returns early.
        const auto restore = qScopeGuard([this] { TranscriberPool::setShared(m_pool.get()); });
        scripted.loadSelectedModel();
        QTRY_VERIFY_WITH_TIMEOUT(scripted.isRecognizerReady(), 10000);

        VoiceRecord record = makeRecord({bubble(AudioSource::Microphone, QStringLiteral("first words"), 1, 48000)});
        // Makes the transcript be rebuilt from segments, so that the bubbles show every word heard
        // and not only those inside the first second.
        record.transcriptIncomplete = true;
        writeFile(record, QStringLiteral("mic.wav"), WavEncoder::encode(toneFile(seconds, spoken), 48000));
        QVERIFY(m_repository->saveRecord(record));

        Steps steps;
        const RetranscriptionService::Outcome outcome = run(record, &steps);
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error));
        QStringList expected;
        for (const auto &[index, start, end] : spoken)
            expected << toneWords().at(index).name;
        QStringList heard;
        // A bubble can hold several words, so the texts are split and compared as one sequence. A
        // cut word such as "bra", a missing word or a repeated one makes the comparison fail.
        for (const TranscriptionBubble &b : outcome.bubbles)
            heard << b.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(heard.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
        for (qsizetype i = 1; i < outcome.bubbles.size(); ++i)
            QVERIFY(outcome.bubbles[i].startMs >= outcome.bubbles[i - 1].endMs);
        for (const FakeRecognizer::Call &call : ear->calls())
            QVERIFY(call.samples <= RetranscriptionService::windowSamples / 3);
    }

    // A language detection that cannot tell two languages apart is settled on the first window:
    // both are tried there, the better-scored one's window is kept, and the rest of the file is
    // recognised once, in that language.
    void ambiguousLanguageIsSettledOnTheFirstWindow_data()
    {
        QTest::addColumn<float>("englishScore");
        QTest::addColumn<float>("germanScore");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("the detected one wins") << -0.2f << -0.9f << QStringLiteral("en");
        QTest::newRow("the runner-up wins") << -0.9f << -0.2f << QStringLiteral("de");
    }
    void ambiguousLanguageIsSettledOnTheFirstWindow()
    {
        QFETCH(float, englishScore);
        QFETCH(float, germanScore);
        QFETCH(QString, chosen);
        auto fake = std::make_shared<FakeRecognizer>();
        // The two scores, -0.6 and -0.7, are close enough to count as undecided, with English
        // named as the detected language.
        fake->onDetect = [](const QVector<float> &) {
            return RecognizerOutcome<LanguageDetection>(
                LanguageDetection{QStringLiteral("en"), {{QStringLiteral("en"), -0.6f}, {QStringLiteral("de"), -0.7f}}});
        };
        fake->onTranscribe = [=](const QVector<float> &, const DecodingOptions &options) {
            // A call without a language would appear as "auto" here and in the call list below,
            // and fail the comparison.
            const QString language = options.language.value_or(QStringLiteral("auto"));
            RecognitionResult result;
            result.text = language;
            result.language = language;
            RecognitionSegment said;
            said.start = 0.0;
            said.end = 1.0;
            said.text = language;
            // This score decides between the two languages. The higher one wins, so -0.2 beats
            // -0.9 in both rows.
            said.avgLogprob = language == QLatin1String("de") ? germanScore : englishScore;
            result.segments.append(said);
            return RecognizerOutcome<QList<RecognitionResult>>(QList<RecognitionResult>{result});
        };
        TranscriberPool scripted([fake](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            return std::shared_ptr<SpeechRecognizer>(fake);
        });
        TranscriberPool::setShared(&scripted);
        const auto restore = qScopeGuard([this] { TranscriberPool::setShared(m_pool.get()); });
        scripted.loadSelectedModel();
        QTRY_VERIFY_WITH_TIMEOUT(scripted.isRecognizerReady(), 10000);

        // 95 s: three whole windows and a short one.
        const qint64 length = 95 * 48000;
        VoiceRecord record = makeRecord({bubble(AudioSource::Microphone, QStringLiteral("old words"), 1, length)});
        writeFile(record, QStringLiteral("mic.wav"), WavEncoder::encode(QVector<float>(length, 0.05f), 48000));
        QVERIFY(m_repository->saveRecord(record));

        Steps steps;
        const RetranscriptionService::Outcome outcome = run(record, &steps);
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error));
        const qsizetype window16k = RetranscriptionService::windowSamples / 3;
        QList<QPair<QString, qsizetype>> calls;
        for (const FakeRecognizer::Call &call : fake->calls())
            calls << qMakePair(call.options.language.value_or(QStringLiteral("auto")), call.samples);
        // The one segment of each window ends long before the window's end: the next window starts
        // the window's last two seconds early, at 28 s, 56 s and 84 s.
        const qsizetype step16k = window16k - qsizetype(RetranscriptionService::edgeSeconds * 16000);
        // Five calls for four windows: the first window in both languages, the detected one first,
        // then two full windows and the rest in the chosen language.
        const QList<QPair<QString, qsizetype>> expected{
            {QStringLiteral("en"), window16k}, {QStringLiteral("de"), window16k},
            {chosen, window16k}, {chosen, window16k}, {chosen, length / 3 - 3 * step16k}};
        QCOMPARE(calls, expected);
        QCOMPARE(fake->detectCalls(), 1);
        QCOMPARE(outcome.bubbles.size(), 1);
        // The record is not marked incomplete, so the four segments are mapped onto the one old
        // bubble that spans the file. Their texts carry no spaces of their own and still come out
        // separated by one.
        QCOMPARE(outcome.bubbles[0].text, QStringList(4, chosen).join(QLatin1Char(' ')));
    }

    // Nothing transcribed is a failure, and the stored record is left as it was.
    void reportsFailureWhenNothingTranscribed_data()
    {
        QTest::addColumn<QByteArray>("mic");
        QTest::addColumn<QByteArray>("speaker");
        QTest::addColumn<bool>("ready");
        // A null array stands for a file that is not there, and the test then writes none; the
        // garbage rows write a file that cannot be decoded.
        const QByteArray none;
        const QByteArray garbage("this is not a wave file at all, just text bytes long enough");
        // The first 20 bytes end inside the WAV header, before any audio.
        const QByteArray truncated = WavEncoder::encode(QVector<float>(4800, 0.1f), 48000).left(20);
        const QByteArray good = WavEncoder::encode(QVector<float>(48000, 0.0f), 48000);
        QTest::newRow("no files") << none << none << true;
        QTest::newRow("damaged mic, no speaker") << garbage << none << true;
        QTest::newRow("both damaged") << truncated << garbage << true;
        QTest::newRow("recognizer not ready") << good << good << false;
    }
    void reportsFailureWhenNothingTranscribed()
    {
        QFETCH(QByteArray, mic);
        QFETCH(QByteArray, speaker);
        QFETCH(bool, ready);
        VoiceRecord record = makeRecord({bubble(AudioSource::Microphone, QStringLiteral("keep me"), 48000, 96000),
                                         bubble(AudioSource::Speaker, QStringLiteral("and me"), 48000, 96000)});
        if (!mic.isNull())
            writeFile(record, QStringLiteral("mic.wav"), mic);
        if (!speaker.isNull())
            writeFile(record, QStringLiteral("speaker.wav"), speaker);
        QVERIFY(m_repository->saveRecord(record));
        // The stored record as bytes, taken before the run, so that a change to any field that is
        // written out shows up at the end.
        const QByteArray metadataBefore = VoiceRecord(*m_repository->record(record.id)).toJsonBytes();

        // This pool is never told to load, so it stays not ready and its factory is not needed.
        TranscriberPool notLoaded([](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            return RecognizerError{QStringLiteral("unused")};
        });
        if (!ready)
            TranscriberPool::setShared(&notLoaded);
        // The answer depends on a ready recognizer and on a file being there, not on its content:
        // records with damaged files may still be tried, and fail only in the run.
        QCOMPARE(RetranscriptionService::shared().canRetranscribe(record), ready && !(mic.isNull() && speaker.isNull()));

        Steps steps;
        const RetranscriptionService::Outcome outcome = run(record, &steps);
        TranscriberPool::setShared(m_pool.get());

        QVERIFY(!outcome.succeeded());
        QCOMPARE(outcome.filesTranscribed, 0);
        QCOMPARE(outcome.updatedCount, 0);
        // A failed run reports all three steps too, which run() relies on when it waits for them.
        QCOMPARE(steps, (Steps{{1, 3}, {2, 3}, {3, 3}}));
        // On failure the outcome still carries the old bubbles, so a caller that shows them loses
        // nothing.
        QCOMPARE(outcome.bubbles.size(), 2);
        QCOMPARE(outcome.bubbles[0].text, QStringLiteral("keep me"));
        QCOMPARE(outcome.bubbles[1].text, QStringLiteral("and me"));
        QCOMPARE(m_repository->record(record.id)->toJsonBytes(), metadataBefore);
    }
};

// Starts the tests with a QCoreApplication, which gives the waiting macros an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestRetranscription)
#include "tst_retranscription.moc"
