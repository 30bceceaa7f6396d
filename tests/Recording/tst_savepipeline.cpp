// Saving a recorded session into a real record store on a temporary application data folder.
#include "ActivityCoordinator.h"
#include "FileStorageManager.h"
#include "Installed.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "SessionRecordingBackend.h"
#include "TitleGenerating.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Answers every request with one title and remembers the languages it was asked in.
class FixedTitleGenerator : public TitleGenerating
{
public:
    // Each call is recorded before the fixed answer is returned, so an empty requests list proves
    // that the save never consulted the generator.
    std::optional<QString> generateTitle(const QList<TranscriptionBubble> &, const QString &language) override
    {
        requests << language;
        return QStringLiteral("Generated title");
    }
    QStringList requests;
};
} // namespace

// Each test drives the real service, repository and file storage; only the title generator is
// replaced. The objects are linked by raw pointers, so storage must outlive the repository, and
// both must outlive the service. The declaration order of the members gives the same guarantee at
// destruction, with the temporary folder going last.
class TestSavePipeline : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FileStorageManager> storage;
    std::unique_ptr<RecordsRepository> repository;
    std::unique_ptr<RecordingSaveService> service;
    FixedTitleGenerator titleGenerator;

    // Turns the callback-based save into a blocking call. An empty result means the save failed,
    // with the reason in error, which must not be null because the callback writes through it.
    std::optional<VoiceRecord> saveAndWait(const RecordingData &data, QString *error)
    {
        // A separate flag is needed because a failed save also leaves result empty, so result
        // alone cannot show that the callback has run.
        bool finished = false;
        std::optional<VoiceRecord> result;
        service->save(data, this, [&](const std::optional<VoiceRecord> &record, const QString &e) {
            result = record;
            *error = e;
            finished = true;
        });
        // QTRY_VERIFY runs the event loop while it polls, which lets a queued callback arrive. On
        // failure the macro executes a bare return, which would not compile in a function that
        // returns a value, hence the void lambda around it.
        [&] { QTRY_VERIFY(finished); }();
        return result;
    }

    // Produces finished recording data without the state machine. The audio goes under the store's
    // own recordings folder, where titleSource later looks for the files by record id.
    RecordingData recordSomething(const std::optional<MeetingContext> &context, const QString &text)
    {
        AudioRecordingBuffer buffer(storage->recordingsURL());
        [&] { QVERIFY(buffer.startRecording(context)); }();
        // The text's speech begins with the recording, so its span covers the audio written after.
        buffer.updateLastTranscription(Transcription(text, AudioSource::Microphone, *buffer.recordingStartTime()));
        // The tracks differ in length on purpose: titleSource expects 1000 ms from 48000
        // microphone samples beside 24000 speaker samples, so the shorter track must not change
        // the duration.
        buffer.appendMicrophoneAudio(QVector<float>(48000, 0.1f));
        buffer.appendSpeakerAudio(QVector<float>(24000, 0.1f));
        return *buffer.finalize();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Qt Test runs this before each test function and again before each data row, so every row
    // starts with an empty store. Checks such as records().first() depend on that.
    void init()
    {
        // Assigning the new folder deletes the previous one; cleanup has by then destroyed the
        // objects that used it.
        dir = std::make_unique<QTemporaryDir>();
        storage = std::make_unique<FileStorageManager>(dir->path());
        repository = std::make_unique<RecordsRepository>(storage.get());
        service = std::make_unique<RecordingSaveService>(storage.get(), repository.get());
        titleGenerator.requests.clear();
        Installed<TitleGenerating>::set(&titleGenerator);
    }

    void cleanup()
    {
        // The installed pointer is global and refers to a member of this fixture, so it is
        // withdrawn before teardown. The resets then run in reverse order of construction,
        // dependents first.
        Installed<TitleGenerating>::set(nullptr);
        service.reset();
        repository.reset();
        storage.reset();
        ActivityCoordinator::shared().releaseRecording();
    }

    // The fallback title is built from the first bubble: whitespace is collapsed, at most six
    // words are kept, then at most 40 characters.
    void fallbackTitle_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("title");
        QTest::newRow("runs of spaces") << QStringList{"  one   two  three  "} << "one two three";
        // The first six words come to 38 characters, so here the word limit decides and not the
        // length limit.
        QTest::newRow("six words, 40 characters")
            << QStringList{"alpha bravo charlie delta echo foxtrot golf hotel"} << "alpha bravo charlie delta echo foxtrot";
        // Each long word has 20 letters, so 20 + 1 space + 19 letters reaches 40 and the second
        // word loses its last letter.
        QTest::newRow("cut inside a word")
            << QStringList{"internationalisation internationalisation x"} << "internationalisation internationalisatio";
        // Counted as a reader counts: an emoji (two UTF-16 units) or a letter with its combining
        // mark is one character, and the cut never splits one.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
        // The 39 letters plus the emoji make 40 characters but 41 UTF-16 units. A cut by units
        // would leave half a surrogate pair.
        QTest::newRow("emoji at the cut")
            << QStringList{QString(39, u'a') + emoji + "b"} << QString(39, u'a') + emoji;
        QTest::newRow("forty emoji") << QStringList{emoji.repeated(45)} << emoji.repeated(40);
        const QString accented = QString::fromUtf8("e\xCC\x81"); // e + combining acute
        QTest::newRow("combining marks") << QStringList{accented.repeated(41)} << accented.repeated(40);
        QTest::newRow("no bubbles") << QStringList{} << "Untitled Recording";
        // Later bubbles are not searched for text when the first one is empty.
        QTest::newRow("empty first bubble") << QStringList{"", "later text"} << "Untitled Recording";
        QTest::newRow("spaces only") << QStringList{"    "} << "Untitled Recording";
    }
    void fallbackTitle()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, title);
        QList<TranscriptionBubble> bubbles;
        for (const QString &text : texts)
            bubbles.append(TranscriptionBubble(AudioSource::Microphone, text, 0, 0, 0, 0));
        const QString made = RecordingSaveService::simpleTitleFallback(bubbles);
        QCOMPARE(made, title);
        // The emptiness test must come first, since back() may not be called on an empty string.
        QVERIFY(!made.isEmpty() && !made.back().isHighSurrogate());
    }

    // The rows fix the order of preference: a non-empty event title, then the generator if a
    // language was detected, then the transcript fallback. The fallback text has five words and 32
    // characters, so it passes through uncut.
    void titleSource_data()
    {
        QTest::addColumn<QString>("eventTitle"); // "-" for no event
        QTest::addColumn<QString>("language");   // empty for none detected
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("generatorAsked");
        QTest::newRow("event title wins") << "Weekly sync" << "en" << "Weekly sync" << false;
        QTest::newRow("empty event title, language") << "" << "en" << "Generated title" << true;
        QTest::newRow("no event, no language") << "-" << "" << "quarterly planning with the team" << false;
    }
    void titleSource()
    {
        QFETCH(QString, eventTitle);
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(bool, generatorAsked);
        std::optional<MeetingContext> context;
        // An empty title is a case of its own, so the absence of an event needs a distinct marker.
        if (eventTitle != "-") {
            context = MeetingContext{};
            context->eventTitle = eventTitle;
            context->eventId = QStringLiteral("evt-1");
            context->type = MeetingType::Standup;
        }
        RecordingData data = recordSomething(context, QStringLiteral("quarterly planning with the team"));
        if (!language.isEmpty())
            data.detectedLanguage = language;
        QString error;
        const auto record = saveAndWait(data, &error);
        QVERIFY2(record, qPrintable(error));
        QCOMPARE(record->title, title);
        QCOMPARE(titleGenerator.requests.isEmpty(), !generatorAsked);
        // An event with an empty title still keeps that empty title in the record; only a
        // recording without an event has no value here.
        QCOMPARE(record->eventTitle, context ? std::optional<QString>(eventTitle) : std::nullopt);
        QCOMPARE(record->eventId, context ? std::optional<QString>("evt-1") : std::nullopt);

        // What is on disk reads back as the same record, and the store lists it.
        const auto loaded = storage->loadMetadata(record->id, &error);
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(loaded->title, title);
        // The stored time has whole seconds only, so the milliseconds are taken off the expected
        // value: a start at 10:15:30.742 reads back as 10:15:30.
        QCOMPARE(loaded->createdAt, data.startTime.addMSecs(-data.startTime.time().msec()));
        QCOMPARE(loaded->transcriptionBubbles.size(), 1);
        QCOMPARE(repository->records().first().id, record->id);
        const QDir folder(storage->recordingsURL() + "/" + record->id);
        // The size covers the two audio files and leaves out the metadata stored beside them.
        QCOMPARE(record->fileSizeBytes, QFileInfo(folder.filePath("mic.wav")).size()
                                            + QFileInfo(folder.filePath("speaker.wav")).size());
        QCOMPARE(record->durationMs, 1000);
        QVERIFY(record->hasSpeakerAudio);
    }

    void dataWithoutRecordIdWritesNothing()
    {
        QString error;
        // Default-constructed data has no record id, and the save must report that through the
        // callback instead of creating a record.
        QVERIFY(!saveAndWait(RecordingData{}, &error));
        QCOMPARE(error, QStringLiteral("No recording data to save"));
        QVERIFY(repository->records().isEmpty());
        QVERIFY(!QFile::exists(storage->recordsIndexURL()));
    }

    // Walks the state machine through start, pause, a save that fails and a second save that
    // succeeds, checking that the transcript survives in memory between the two.
    void failedSaveKeepsTheTranscriptForARetry()
    {
        SessionRecordingBackend backend(service.get(), storage->recordingsURL());
        RecordingStateManager machine(&backend);
        machine.perform(RecordingAction::start);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::recording);
        AudioRecordingBuffer &buffer = backend.audioBuffer();
        buffer.updateLastTranscription(Transcription("keep me", AudioSource::Microphone, *buffer.recordingStartTime()));
        QVERIFY(buffer.appendMicrophoneAudio(QVector<float>(4800, 0.1f)));
        // The path is copied now because the test needs it after the save to block and then
        // rebuild the folder.
        const QString folder = buffer.recordFolder();
        machine.perform(RecordingAction::pause);

        // The record folder disappears under the save (say, a removed drive): metadata cannot be written.
        QVERIFY(QDir(folder).removeRecursively());
        // The temporary QFile closes at the end of the statement and leaves an empty file, so the
        // save cannot simply create the folder again.
        QVERIFY(QFile(folder).open(QIODevice::WriteOnly)); // a file where the folder was
        machine.perform(RecordingAction::save);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::error);
        QVERIFY(machine.canRetrySave());
        QVERIFY(backend.hasPendingSave());
        QVERIFY(repository->records().isEmpty());

        // The blocking file has to go first, as mkpath cannot create a directory where a file of
        // that name exists.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        // The same action serves as the retry from the error state. The folder is now empty, so
        // the text checked below can only come from the pending data held in memory.
        machine.perform(RecordingAction::save);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::saved);
        QVERIFY(!backend.hasPendingSave());
        QCOMPARE(repository->records().size(), 1);
        QCOMPARE(repository->records().first().transcriptionBubbles.first().text, QStringLiteral("keep me"));
        QVERIFY(QFile::exists(folder + "/metadata.json"));
    }
};

// The generated main creates the application object whose event loop the QTRY macros rely on. The
// moc output is included because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestSavePipeline)
#include "tst_savepipeline.moc"
