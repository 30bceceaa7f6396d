/*
 * Drives a TranscriberPool, and the OneShotRecognition functions, against a fake recognizer whose
 * answers reveal which audio and options it was given. Chunks go into the pool's queue, a worker
 * decodes them, and texts come back through the callbacks once the test's event loop runs, so most
 * waits are QTRY macros or qWait. The pool tests cover loading, downloading, switching, stopping
 * and resetting. The one-shot tests cover language ranking and the choice between several decoding
 * passes. Settings and fake are rebuilt before each test and each data row, while the temporary
 * folder is shared by the whole run.
 */
#include "FakeRecognizer.h"
#include "OneShotRecognition.h"
#include "SettingsManager.h"
#include "SpeechModelFiles.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"

#include <QDir>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>

namespace {

// Each chunk carries its number in its first sample; the fake answers "Chunk N is here".
RecognizerOutcome<QList<RecognitionResult>> numbered(const QVector<float> &samples, const DecodingOptions &)
{
    // The factor 100 undoes the division in chunk(). Rounding matters because 0.03f times 100 need
    // not be exactly 3. The list must not be empty, as first() reads its first sample.
    return FakeRecognizer::answer(QStringLiteral("Chunk %1 is here").arg(int(std::lround(samples.first() * 100))), "");
}

// Half a second of constant audio: 8000 samples at 16 kHz, 24000 at 48 kHz. The constant is the
// chunk's number divided by 100, which numbered() turns back into text.
QVector<float> chunk(int number, int rate = 16000)
{
    return QVector<float>(rate / 2, float(number) / 100.0f);
}

// Probabilities must be above zero, since their logarithms are stored. The language is taken from
// the first entry given, not from the likeliest one; an empty list leaves both fields at their
// defaults.
LanguageDetection detection(QList<QPair<QString, float>> probabilities)
{
    LanguageDetection d;
    for (auto &[code, p] : probabilities)
        d.logProbs.append({code, std::log(p)});
    if (!d.logProbs.isEmpty())
        d.language = d.logProbs.first().first;
    return d;
}

} // namespace

class TestTranscriberPool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owned here and lent to SettingsManager as a raw pointer, so it has to outlive that
    // registration.
    std::unique_ptr<SettingsManager> m_settings;
    // Shared with the pool through the factory, which lets a test change the answers or count the
    // calls after the pool has taken the recognizer.
    std::shared_ptr<FakeRecognizer> m_fake;
    // Model ids in the order the factory was asked for them. A repeated id means the model was
    // loaded again.
    QStringList m_factoryCalls;

    // Builds a pool whose factory logs the id and hands out the one shared fake, whatever the
    // model. The id "broken" is the exception: it stands for a load that fails, and
    // switchFailureAndReload compares its error text word for word. No model fetcher is set, so a
    // test that wants downloads adds one itself.
    std::unique_ptr<TranscriberPool> makePool()
    {
        return std::make_unique<TranscriberPool>([this](const QString &id) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            m_factoryCalls << id;
            if (id == QLatin1String("broken"))
                return RecognizerError{QStringLiteral("Speech model not downloaded: broken")};
            return std::shared_ptr<SpeechRecognizer>(m_fake);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // the speech models' folders in a documents folder of the test's own
        qputenv("HOME", m_dir.path().toUtf8());
        // Both variables have to be set before the models' folder is first asked for.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral(".config")).toUtf8());
        // Several tests delete this folder recursively, so the run must not go on if it lies
        // outside the temporary folder. A failure in initTestCase keeps Qt Test from running the
        // test functions.
        QVERIFY(SpeechModelFiles::modelsDirectory().startsWith(m_dir.path()));
    }

    // Runs before each test function and each data row. A test therefore starts with an empty
    // factory log, zero calls on the fake and numbered() as the answer; onDetect is left for the
    // test to set.
    void init()
    {
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath("settings.json"));
        SettingsManager::setShared(m_settings.get());
        m_fake = std::make_shared<FakeRecognizer>();
        m_fake->onTranscribe = numbered;
        m_factoryCalls.clear();
    }
    void cleanup()
    {
        // The shared pointer is withdrawn before the object is destroyed, otherwise it would
        // dangle between two tests. Pools are local to the test functions and are already gone by
        // now.
        SettingsManager::setShared(nullptr);
        m_settings.reset();
    }

    // Chunks sent before a model is ready are queued, not refused. After the load they come out in
    // order, each on the callback of its own stream.
    void chunksWaitForTheModelAndRouteByStream()
    {
        auto pool = makePool();
        QVERIFY(!pool->isRecognizerReady());
        QCOMPARE(pool->detectedLanguage(), std::nullopt);
        QStringList mic, speaker;
        pool->onMicrophoneTranscription = [&](const QString &t, AudioSource s, const QDateTime &, const QDateTime &, const ChunkSpeech &) {
            QCOMPARE(s, AudioSource::Microphone);
            mic << t;
        };
        pool->onSpeakerTranscription = [&](const QString &t, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &) { speaker << t; };
        for (int i = 1; i <= 6; ++i) {
            // Chunks 3 and 6 go to the speaker stream, and 1, 2, 4 and 5 to the microphone. The
            // return value is empty for each, because texts arrive through the callbacks.
            const auto none = i % 3 ? pool->transcribeMicrophoneAudio(chunk(i), 16000, std::nullopt, std::nullopt)
                                    : pool->transcribeSpeakerAudio(chunk(i), 16000, std::nullopt, std::nullopt);
            QCOMPARE(none, std::nullopt);
        }
        // Six chunks went in and five are held, so the queue drops one instead of growing.
        QCOMPARE(pool->transcriptionQueue().depth(), 5);

        m_settings->setSelectedModelId(QStringLiteral("openai_whisper-tiny"));
        // The spy is attached before the load starts, so the signal can't be missed.
        QSignalSpy ready(pool.get(), &TranscriberPool::isRecognizerReadyChanged);
        pool->loadSelectedModel();
        QVERIFY(ready.wait());
        QCOMPARE(m_factoryCalls, QStringList{"openai_whisper-tiny"});
        QTRY_COMPARE(mic.size() + speaker.size(), 5); // chunk 1 was the oldest, dropped
        QCOMPARE(mic, (QStringList{"Chunk 2 is here", "Chunk 4 is here", "Chunk 5 is here"}));
        QCOMPARE(speaker, (QStringList{"Chunk 3 is here", "Chunk 6 is here"}));

        // Chunk 7 is queued ahead of chunk 8. The arrival of 8 shows that a text without a
        // callback does not hold up those behind it.
        pool->onSpeakerTranscription = nullptr; // an unset callback drops its texts
        (void)pool->transcribeSpeakerAudio(chunk(7), 16000, std::nullopt, std::nullopt);
        (void)pool->transcribeMicrophoneAudio(chunk(8), 16000, std::nullopt, std::nullopt);
        QTRY_COMPARE(mic.size(), 4);
        QCOMPARE(mic.last(), QStringLiteral("Chunk 8 is here"));
    }

    void failedLoadStaysNotReadyUntilASwitch()
    {
        auto pool = makePool();
        m_settings->setSelectedModelId(QStringLiteral("broken"));
        pool->loadSelectedModel();
        QTRY_COMPARE(m_factoryCalls.size(), 1);
        // The factory has been called, but its outcome may still be on the way. The pause lets it
        // arrive before the state is checked.
        QTest::qWait(50);
        QVERIFY(!pool->isRecognizerReady());
        QVERIFY(!pool->transcriptionWorker());
        // result() blocks this thread, so the future has to finish without help from the event
        // loop.
        QCOMPARE(pool->transcribeDirect(chunk(1), 16000).result(), std::nullopt); // no recognizer: clean none

        QFuture<QString> switched = pool->switchModel(QStringLiteral("openai_whisper-base"));
        QTRY_VERIFY(switched.isFinished());
        // An empty string is the success value of a switch; a failure carries its error text. The
        // switch also replaces the "broken" id in the settings.
        QCOMPARE(switched.result(), QString());
        QVERIFY(pool->isRecognizerReady());
        QCOMPARE(m_settings->selectedModelId(), QStringLiteral("openai_whisper-base"));
        QTRY_VERIFY(pool->transcriptionWorker() && pool->transcriptionWorker()->isRunning()); // started from the event loop
    }

    // Quit stops recognition while a model may still be loading: the load finishing later starts
    // no worker, so nothing runs past the quit.
    void noWorkerAfterStop()
    {
        auto pool = makePool();
        m_settings->setSelectedModelId(QStringLiteral("openai_whisper-tiny"));
        pool->loadSelectedModel();
        // The stop is requested in the same turn as the load, before the event loop has had a
        // chance to report the model ready.
        QFuture<void> stopped = pool->stopWorker();
        QTRY_VERIFY(stopped.isFinished());
        // the load may finish while the stop is waited for
        QTRY_VERIFY(pool->isRecognizerReady());
        // Even an explicit switch after the stop may finish and leave the pool ready, but it must
        // not bring a worker back.
        QFuture<QString> switched = pool->switchModel(QStringLiteral("openai_whisper-base"));
        QTRY_VERIFY(switched.isFinished());
        QTest::qWait(50);
        QVERIFY(!pool->transcriptionWorker());
        int heard = 0;
        pool->onMicrophoneTranscription = [&](const QString &, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &) { ++heard; };
        (void)pool->transcribeMicrophoneAudio(chunk(1), 16000, std::nullopt, std::nullopt);
        // Nothing signals that a chunk was ignored, so the test allows time in which a stray
        // worker would have delivered its text.
        QTest::qWait(200);
        QCOMPARE(heard, 0);
    }

    // A quit in the same turn of the event loop as the model's load finishing (the worker made,
    // its thread not yet started): the thread never starts, and the stop is done at once.
    void stopRightAfterTheLoadStartsNoThread()
    {
        auto pool = makePool();
        m_settings->setSelectedModelId(QStringLiteral("openai_whisper-tiny"));
        QFuture<void> stopped;
        // Calling stopWorker() from inside the ready signal hits the narrow moment when the worker
        // exists but its thread start is still queued.
        connect(pool.get(), &TranscriberPool::isRecognizerReadyChanged, this, [&pool, &stopped](bool ready) {
            if (ready)
                stopped = pool->stopWorker();
        });
        pool->loadSelectedModel();
        QTRY_VERIFY(pool->isRecognizerReady());
        // Unlike in noWorkerAfterStop, a worker object exists here. What must not happen is its
        // thread running.
        QVERIFY(pool->transcriptionWorker());
        QTRY_VERIFY(stopped.isFinished());
        QCoreApplication::processEvents();  // the start the load queued
        QVERIFY(!pool->transcriptionWorker()->isRunning());
        int heard = 0;
        pool->onMicrophoneTranscription = [&](const QString &, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &) { ++heard; };
        (void)pool->transcribeMicrophoneAudio(chunk(1), 16000, std::nullopt, std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(!pool->transcriptionWorker()->isRunning());
        // A count of zero shows that chunk 1 was not even taken from the queue, which says more
        // than a missing callback.
        QCOMPARE(pool->transcriptionQueue().stats().dequeued, 0);
        QCOMPARE(heard, 0);
    }

    // A chosen model that is not on disk is downloaded before it loads, once however often the load
    // is asked for meanwhile; a download that fails or is cancelled leaves the holder not ready,
    // and a later load asks again. A model on disk is never downloaded.
    void missingModelIsDownloadedBeforeItLoads_data()
    {
        // The fetchError column is the result the fake download reports, with an empty text for
        // success. The row for a model on disk ends before the column is used.
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QString>("fetchError");
        QTest::newRow("downloaded, then loaded") << false << QString();
        QTest::newRow("hub unreachable") << false << QStringLiteral("Connection refused");
        QTest::newRow("cancelled") << false << QStringLiteral("Download cancelled");
        QTest::newRow("already on disk") << true << QString();
    }
    void missingModelIsDownloadedBeforeItLoads()
    {
        QFETCH(bool, onDisk);
        QFETCH(QString, fetchError);
        const QString id = QStringLiteral("openai_whisper-small");
        // Earlier rows and tests may have left a model here, and a leftover file would turn a
        // download row into an on-disk one.
        QDir(SpeechModelFiles::modelsDirectory()).removeRecursively();
        if (onDisk) {
            QVERIFY(QDir().mkpath(SpeechModelFiles::modelFolder(id)));
            QFile file(SpeechModelFiles::modelFilePath(id));
            // Opening for writing creates an empty file, and its presence is enough to count as
            // downloaded. The fake recognizer doesn't read it.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        m_settings->setSelectedModelId(id);
        auto pool = makePool();
        QStringList fetched;
        // Held outside the fetcher so that the test decides when the download ends and with what
        // result.
        std::shared_ptr<QPromise<QString>> download;
        pool->setModelFetcher([&](const QString &modelId) {
            fetched << modelId;
            download = std::make_shared<QPromise<QString>>();
            download->start();
            return download->future();
        });

        pool->loadSelectedModel();
        if (onDisk) {
            QTRY_VERIFY(pool->isRecognizerReady());
            QCOMPARE(fetched, QStringList{});
            QCOMPARE(m_factoryCalls, QStringList{id});
            return;
        }
        // Checked without running the event loop first: loadSelectedModel() calls the fetcher
        // before it returns, and isLoading() already covers the download.
        QCOMPARE(fetched, QStringList{id});
        QVERIFY(pool->isLoading());
        pool->loadSelectedModel(); // start-up and a finished download both ask: one download, one load
        QTest::qWait(50);
        // The second request joined the pending download, and the factory stays untouched until
        // the file is there.
        QCOMPARE(fetched, QStringList{id});
        QVERIFY(m_factoryCalls.isEmpty());
        QVERIFY(!pool->isRecognizerReady());

        // The result goes in before finish(), so whoever waits on the future finds a value in it.
        download->addResult(fetchError);
        download->finish();
        if (fetchError.isEmpty()) {
            QTRY_VERIFY(pool->isRecognizerReady());
            QCOMPARE(m_factoryCalls, QStringList{id});
            QVERIFY(!pool->isLoading());
            return;
        }
        QTRY_VERIFY(!pool->isLoading());
        QTest::qWait(50);
        QVERIFY(!pool->isRecognizerReady());
        // A failed download ends the attempt before the factory is reached. The next load then
        // starts a new download, seen as the same id twice in the fetched list.
        QVERIFY(m_factoryCalls.isEmpty());
        pool->loadSelectedModel();
        QCOMPARE(fetched, (QStringList{id, id}));
    }

    // While the chosen model downloads the user switches to one on disk: the finished download
    // does not replace the model in use.
    void downloadFinishingAfterASwitchLoadsNothing()
    {
        QDir(SpeechModelFiles::modelsDirectory()).removeRecursively();
        m_settings->setSelectedModelId(QStringLiteral("openai_whisper-small"));
        auto pool = makePool();
        std::shared_ptr<QPromise<QString>> download;
        // Only the small model needs a download that the test controls. For another id an already
        // finished future with an empty text stands for a model that is available at once.
        pool->setModelFetcher([&](const QString &modelId) {
            if (modelId != QLatin1String("openai_whisper-small"))
                return QtFuture::makeReadyFuture(QString());
            download = std::make_shared<QPromise<QString>>();
            download->start();
            return download->future();
        });
        pool->loadSelectedModel();
        // The fetcher ran inside loadSelectedModel(), so the small model's download is pending
        // when the switch begins.
        QVERIFY(download);
        QFuture<QString> switched = pool->switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY(switched.isFinished());
        QCOMPARE(switched.result(), QString());
        QCOMPARE(m_settings->selectedModelId(), QStringLiteral("openai_whisper-tiny"));
        // The download succeeds, yet the settings now name the tiny model. The factory log must
        // hold that one id, or the late download would have replaced the model in use.
        download->addResult(QString());
        download->finish();
        QTRY_VERIFY(!pool->isLoading());
        QTest::qWait(50);
        QCOMPARE(m_factoryCalls, QStringList{QStringLiteral("openai_whisper-tiny")});
        QVERIFY(pool->isRecognizerReady());
    }

    // A switch to a model not on disk downloads it first; the model in use goes on recognising
    // meanwhile, and a failed download leaves it in use with the setting unchanged.
    void switchDownloadsAMissingModelFirst()
    {
        QDir(SpeechModelFiles::modelsDirectory()).removeRecursively();
        auto pool = makePool();
        // No fetcher is set yet, so this switch goes straight to the factory and puts a first
        // model in use.
        QFuture<QString> first = pool->switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY(first.isFinished());
        QVERIFY(pool->isRecognizerReady());
        std::shared_ptr<QPromise<QString>> download;
        pool->setModelFetcher([&](const QString &) {
            download = std::make_shared<QPromise<QString>>();
            download->start();
            return download->future();
        });

        // The order of the outcomes matters. The failed round leaves the tiny model selected, so
        // the successful round starts from the same state; the other way round, the setting
        // expected after the failure would be wrong.
        for (const QString &outcome : {QStringLiteral("Connection refused"), QString()}) {
            m_factoryCalls.clear();
            QFuture<QString> switched = pool->switchModel(QStringLiteral("openai_whisper-small"));
            QVERIFY(download);
            QTest::qWait(50);
            // The switch stays open for as long as its download does, and the pool remains ready
            // throughout.
            QVERIFY(!switched.isFinished());
            QVERIFY(pool->isRecognizerReady()); // still the old model while the new one downloads
            int heard = 0;
            pool->onMicrophoneTranscription = [&](const QString &, AudioSource, const QDateTime &, const QDateTime &,
                                                  const ChunkSpeech &) { ++heard; };
            (void)pool->transcribeMicrophoneAudio(chunk(7), 16000, std::nullopt, std::nullopt);
            // Chunk 7 is decoded while the download is pending, which proves the old model is
            // working and not merely reported as ready.
            QTRY_COMPARE(heard, 1);
            download->addResult(outcome);
            download->finish();
            // Cleared so that the check for a download in the next round can't be met by the
            // promise of this one.
            download.reset();
            QTRY_VERIFY(switched.isFinished());
            QCOMPARE(switched.result(), outcome);
            QVERIFY(pool->isRecognizerReady());
            QCOMPARE(m_settings->selectedModelId(),
                     outcome.isEmpty() ? QStringLiteral("openai_whisper-small") : QStringLiteral("openai_whisper-tiny"));
            QCOMPARE(m_factoryCalls, outcome.isEmpty() ? QStringList{QStringLiteral("openai_whisper-small")} : QStringList{});
        }
    }

    // Switching to the model already in use is a real reload, not a shortcut: the factory is asked
    // again and readiness drops and returns.
    void switchFailureAndReload()
    {
        auto pool = makePool();
        QFuture<QString> first = pool->switchModel(QStringLiteral("openai_whisper-small"));
        QTRY_VERIFY(first.isFinished());
        QVERIFY(pool->isRecognizerReady());
        // Attached after the first load, so it counts the signals of the reload alone.
        QSignalSpy readiness(pool.get(), &TranscriberPool::isRecognizerReadyChanged);
        QFuture<QString> same = pool->switchModel(QStringLiteral("openai_whisper-small"));
        QTRY_VERIFY(same.isFinished());
        QCOMPARE(readiness.size(), 2); // not ready while switching, ready again after
        QCOMPARE(readiness.at(0).at(0).toBool(), false);
        QCOMPARE(readiness.at(1).at(0).toBool(), true);
        QCOMPARE(m_factoryCalls, (QStringList{"openai_whisper-small", "openai_whisper-small"}));

        // This failure comes from the factory, after the old model was given up, so the pool ends
        // with no recognizer and no worker. A failed download, as in
        // switchDownloadsAMissingModelFirst, keeps the old model in use. In both cases the setting
        // stays unchanged.
        QFuture<QString> failed = pool->switchModel(QStringLiteral("broken"));
        QTRY_VERIFY(failed.isFinished());
        QCOMPARE(failed.result(), QStringLiteral("Speech model not downloaded: broken"));
        QVERIFY(!pool->isRecognizerReady());
        QVERIFY(!pool->transcriptionWorker());
        QCOMPARE(m_settings->selectedModelId(), QStringLiteral("openai_whisper-small"));
    }

    // A reset empties the queue and forgets language and context, but keeps model and worker. One
    // chunk is held in the decoder and a second waits in the queue, so both kinds of old audio are
    // covered.
    void resetSessionKeepsTheWorker()
    {
        auto pool = makePool();
        QFuture<QString> loaded = pool->switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY(loaded.isFinished());
        // Language and context are filled in first, so that the checks after the reset have
        // something to find cleared.
        pool->languageTracker().forceLanguage(QStringLiteral("ru"), QString());
        pool->languageTracker().addContext(QStringLiteral("context"), AudioSource::Speaker);
        // Holds the fake inside a decode until the test releases it, which fixes the moment of the
        // reset.
        QSemaphore gate;
        m_fake->gate = &gate;
        QStringList delivered;
        pool->onMicrophoneTranscription = [&](const QString &t, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &) { delivered << t; };
        (void)pool->transcribeMicrophoneAudio(chunk(1), 16000, std::nullopt, std::nullopt);
        QTRY_COMPARE(m_fake->calls().size(), 1); // chunk 1 is being decoded
        (void)pool->transcribeMicrophoneAudio(chunk(2), 16000, std::nullopt, std::nullopt);

        pool->resetSession();
        QVERIFY(pool->isRecognizerReady());
        QVERIFY(pool->transcriptionWorker()->isRunning());
        QCOMPARE(pool->transcriptionQueue().depth(), 0);
        QCOMPARE(pool->detectedLanguage(), std::nullopt);
        QCOMPARE(pool->languageTracker().getContext(AudioSource::Speaker), std::nullopt);

        // Two permits: one lets chunk 1 finish, the other is for chunk 3. Chunk 2 was cleared from
        // the queue and needs none.
        gate.release(2);
        (void)pool->transcribeMicrophoneAudio(chunk(3), 16000, std::nullopt, std::nullopt);
        QTRY_COMPARE(delivered.size(), 1);
        QTest::qWait(50);
        QCOMPARE(delivered, QStringList{"Chunk 3 is here"}); // chunk 1 belonged to the old session
        // The semaphore is local while the fake lives on in the fixture, so the pointer is taken
        // back before the semaphore goes away.
        m_fake->gate = nullptr;
    }

    // A result already on its way to the GUI thread when the session resets is dropped there.
    void resultInFlightAtResetIsDropped()
    {
        auto pool = makePool();
        QFuture<QString> loaded = pool->switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY(loaded.isFinished());
        // The thread is started from the event loop. It has to be running before the loop below,
        // which processes no events and would otherwise wait forever.
        QTRY_VERIFY(pool->transcriptionWorker()->isRunning());
        QStringList delivered;
        pool->onMicrophoneTranscription = [&](const QString &t, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &) { delivered << t; };
        (void)pool->transcribeMicrophoneAudio(chunk(1), 16000, std::nullopt, std::nullopt);
        // no event processing here: the worker's result waits in the GUI thread's queue
        while (pool->transcriptionQueue().stats().dequeued < 1 || !pool->transcriptionWorker()->isIdle())
            QThread::msleep(1);
        // By now chunk 1 has been taken and the worker is idle, so its text is already waiting for
        // this thread. The reset comes before that event is handled, and the wait that follows
        // gives it the chance to be delivered or dropped.
        pool->resetSession();
        QTest::qWait(50);
        QVERIFY(delivered.isEmpty());
    }

    // Two things make a ranking ambiguous. A top probability of 0.65 is too low even against
    // 0.001, and 0.80 is too close to 0.70. Against 0.005 the same 0.80 is clear, as is 0.90
    // against 0.05. The pairs needn't add up to one.
    void rank_data()
    {
        QTest::addColumn<double>("p1");
        QTest::addColumn<double>("p2");
        QTest::addColumn<bool>("ambiguous");
        QTest::newRow("p1 0.65") << 0.65 << 0.001 << true;
        QTest::newRow("0.80 vs 0.70") << 0.80 << 0.70 << true;
        QTest::newRow("0.80 vs 0.005") << 0.80 << 0.005 << false;
        QTest::newRow("0.90 vs 0.05") << 0.90 << 0.05 << false;
    }
    void rank()
    {
        QFETCH(double, p1);
        QFETCH(double, p2);
        QFETCH(bool, ambiguous);
        // The likeliest language is placed second on purpose. detection() then names "fr" as the
        // language, so the ranking has to come from the probabilities and not from the list order
        // or that field.
        const LanguageRanking r = OneShotRecognition::rank(detection({{"fr", float(p2)}, {"de", float(p1)}, {"it", 1e-6f}}));
        QCOMPARE(r.topLanguage, QStringLiteral("de"));
        QCOMPARE(r.secondLanguage, QStringLiteral("fr"));
        QCOMPARE(r.ambiguous, ambiguous);
    }

    // Without probabilities the detected language becomes the top one, with -999 as its score. The
    // ranking is ambiguous but has no second language to compare, so one decoding pass is made
    // instead of three.
    void emptyDetectionTableDecodesOnceInItsLanguage()
    {
        LanguageDetection d;
        d.language = QStringLiteral("uk");
        const LanguageRanking r = OneShotRecognition::rank(d);
        QCOMPARE(r.topLanguage, QStringLiteral("uk"));
        QCOMPARE(r.topLogProb, -999.0);
        QVERIFY(r.ambiguous && !r.secondLanguage);
        m_fake->onDetect = [d](const QVector<float> &) { return d; };
        // The answer repeats the language it was asked for, so the final text shows that "uk"
        // reached the decoder. The space and line break around it check the trimming.
        m_fake->onTranscribe = [](const QVector<float> &, const DecodingOptions &o) {
            return FakeRecognizer::answer(" Dobryi den " + o.language.value_or("auto") + "\n", "uk");
        };
        QCOMPARE(OneShotRecognition::transcribe(*m_fake, chunk(1, 48000), 48000), QStringLiteral("Dobryi den uk"));
        // chunk() gives 24000 samples at 48 kHz, and 8000 of them are left when language detection
        // sees the audio.
        QCOMPARE(m_fake->detectedSampleCount(), 24000 / 3); // 48 kHz resampled to a third
        QCOMPARE(m_fake->calls().size(), 1);
        QVERIFY(!m_fake->calls()[0].options.usePrefillPrompt);
        QVERIFY(m_fake->calls()[0].options.usePrefillCache);
        QCOMPARE(m_fake->calls()[0].options.compressionRatioThreshold, 2.4f);
    }

    // Scores are listed in the order top, second, automatic, and the highest one wins. For -0.9,
    // -0.2 and -0.5 that is the second language, while a tie at -0.3 between top and automatic
    // goes to the top language.
    void ambiguousComparison_data()
    {
        QTest::addColumn<QList<float>>("scores"); // top, second, auto; NaN = a pass without segments
        QTest::addColumn<QString>("chosen");
        const float none = qQNaN();
        QTest::newRow("second wins") << QList<float>{-0.9f, -0.2f, -0.5f} << "text in en";
        QTest::newRow("tie with auto goes to top") << QList<float>{-0.3f, -0.8f, -0.3f} << "text in ru";
        QTest::newRow("auto wins") << QList<float>{-0.9f, -0.8f, -0.1f} << "text in auto";
        QTest::newRow("no segments loses") << QList<float>{none, -3.0f, none} << "text in en";
    }
    void ambiguousComparison()
    {
        QFETCH(QList<float>, scores);
        QFETCH(QString, chosen);
        // With 0.5 against 0.45 the detection is ambiguous, which triggers the three passes.
        m_fake->onDetect = [](const QVector<float> &) { return detection({{"ru", 0.5f}, {"en", 0.45f}}); };
        m_fake->onTranscribe = [scores](const QVector<float> &, const DecodingOptions &o) {
            const QString lang = o.language.value_or(QStringLiteral("auto"));
            const float score = scores[lang == "ru" ? 0 : lang == "en" ? 1 : 2];
            auto answer = FakeRecognizer::answer("text in " + lang, lang, score);
            // The text is left in place and just the segments are removed. Such a pass loses even
            // to a score of -3, so having text is not enough to be chosen.
            if (std::isnan(score))
                answer[0].segments.clear();
            return answer;
        };
        QCOMPARE(OneShotRecognition::transcribe(*m_fake, chunk(1), 16000).value_or(QString()), chosen);
        const auto calls = m_fake->calls();
        QCOMPARE(calls.size(), 3);
        // The automatic pass comes last and carries no language, which is why the fake answers it
        // as "auto".
        QCOMPARE(calls[2].options.language, std::nullopt);
        QVERIFY(calls[2].options.usePrefillPrompt); // the automatic pass
    }

    void oneShotFailuresGiveNothing()
    {
        QCOMPARE(OneShotRecognition::transcribe(*m_fake, {}, 16000), std::nullopt);
        QCOMPARE(m_fake->detectCalls(), 0); // empty audio never reaches the recognizer
        // The fresh fake has no onDetect yet, so detection fails and the guess comes back without
        // a language.
        QCOMPARE(OneShotRecognition::detectLanguage(*m_fake, chunk(1)).topLanguage, std::nullopt); // detection fails
        m_fake->onDetect = [](const QVector<float> &) { return detection({{"ru", 0.5f}, {"en", 0.45f}}); };
        int pass = 0;
        m_fake->onTranscribe = [&pass](const QVector<float> &, const DecodingOptions &) -> RecognizerOutcome<QList<RecognitionResult>> {
            // The second of the three passes fails. The whole call then gives nothing, although
            // the first pass had returned words.
            if (++pass == 2)
                return RecognizerError{QStringLiteral("pass failed")};
            return FakeRecognizer::answer("words", "ru");
        };
        QCOMPARE(OneShotRecognition::transcribe(*m_fake, chunk(1), 16000), std::nullopt);
        m_fake->onDetect = [](const QVector<float> &) { return detection({{"ru", 0.99f}}); };
        // A text of nothing but whitespace is reported as no result, not as an empty string.
        m_fake->onTranscribe = [](const QVector<float> &, const DecodingOptions &) { return FakeRecognizer::answer(" \n  ", "ru"); };
        QCOMPARE(OneShotRecognition::transcribe(*m_fake, chunk(1), 16000), std::nullopt);
        const LanguageGuess guess = OneShotRecognition::detectLanguage(*m_fake, QVector<float>(48000, 0.1f));
        QCOMPARE(guess.topLanguage, QStringLiteral("ru"));
        QVERIFY(!guess.ambiguous);
        // detectLanguage() takes no sample rate, so the 48000 samples reach the recognizer as they
        // are.
        QCOMPARE(m_fake->detectedSampleCount(), 48000); // never resampled here
    }
};

// The QCoreApplication created here supplies the event loop that the queued results and thread
// starts depend on.
QTEST_GUILESS_MAIN(TestTranscriberPool)
#include "tst_transcriberpool.moc"
