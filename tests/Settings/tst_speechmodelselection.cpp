/*
 * Drives SpeechModelSelection through switching and deleting models and checks the outcome in the
 * settings, in the recognizer pool and on disk. A test copies model files into a temporary home,
 * refreshes the download list, loads a starting model through the pool, then acts on the selection
 * object and checks the signals it emits. Settings, download manager and selection are rebuilt
 * around each test, while the pool keeps its state for the whole run, so a test has to load the
 * model it wants to start from. HOME and XDG_CONFIG_HOME must point at the temporary folder before
 * init() runs, because init() empties the models directory.
 */
#include "ModelDownloadManager.h"
#include "SpeechModelIds.h"
#include "SettingsManager.h"
#include "SpeechModelFiles.h"
#include "SpeechModelSelection.h"
#include "TranscriberPool.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Switching, downloading and deleting speech models as the settings page does it, against the real
// recognizer holder loading real whisper.cpp files (the generated tiny model under several ids).
class TstSpeechModelSelection : public QObject
{
    Q_OBJECT

private:
    // Holds settings.json and the model folders. As the first member it is destroyed last, after
    // the objects that work on those files.
    QTemporaryDir m_home;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<ModelDownloadManager> m_downloads;
    // The one recognizer holder of the process, as in the application (it is never torn down).
    TranscriberPool *m_pool = &TranscriberPool::shared();
    // Built from raw pointers to the pool, the download manager and the settings, so it is created
    // after them and reset before them.
    std::unique_ptr<SpeechModelSelection> m_selection;

    static QString folder(const QString &id) { return SpeechModelFiles::modelFolder(id); }

    /** Puts a model file in place: the tiny model, or bytes whisper.cpp cannot load. */
    static bool install(const QString &id, bool loadable = true)
    {
        // QFile does not create missing parent folders, neither when copying nor when opening for
        // writing.
        if (!QDir().mkpath(folder(id)))
            return false;
        const QString file = SpeechModelFiles::modelFilePath(id);
        // QFile::copy refuses to overwrite, so installing the same id twice in one test returns
        // false; init() clears the folder between tests.
        if (loadable)
            return QFile::copy(QStringLiteral(QUILM_TINY_WHISPER_MULTI), file);
        QFile broken(file);
        // Comparing with the full 4096 bytes turns a short write into a failed install instead of
        // a different kind of broken model.
        return broken.open(QIODevice::WriteOnly) && broken.write(QByteArray(4096, 'x')) == 4096;
    }

    /** Selects @p id as the model in use, loaded by the recognizer. */
    bool useModel(const QString &id)
    {
        // Goes straight to the pool rather than through m_selection. The future carries an error
        // text, so an empty string means the load succeeded. qWaitFor keeps the event loop running
        // during the wait, and the settings must name the new id as well before this returns true.
        QFuture<QString> switched = m_pool->switchModel(id);
        return QTest::qWaitFor([&] { return switched.isFinished(); }, 60000) && switched.result().isEmpty()
            && m_settings->selectedModelId() == id;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
        // Guards the real home: init() deletes this directory recursively, so the run must stop
        // here if the path does not lie in the temporary folder.
        QVERIFY(SpeechModelFiles::modelsDirectory().startsWith(m_home.path()));
    }

    void init()
    {
        QDir(SpeechModelFiles::modelsDirectory()).removeRecursively();
        m_settings = std::make_unique<SettingsManager>(m_home.filePath(QStringLiteral("settings.json")));
        // Shared before the other objects are built, so code that asks for the shared settings
        // gets the ones of this test.
        SettingsManager::setShared(m_settings.get());
        m_downloads = std::make_unique<ModelDownloadManager>();
        m_selection = std::make_unique<SpeechModelSelection>(m_pool, m_downloads.get(), m_settings.get());
    }

    void cleanup()
    {
        // Reverse order of init(): the selection goes before the objects it points to, and the
        // shared pointer is cleared before the settings it refers to are destroyed.
        m_selection.reset();
        m_downloads.reset();
        SettingsManager::setShared(nullptr);
        m_settings.reset();
    }

    void cleanupTestCase()
    {
        // The pool outlives this test object, so its worker is stopped explicitly while an event
        // loop can still run.
        QFuture<void> stopped = m_pool->stopWorker();
        QVERIFY(QTest::qWaitFor([&] { return stopped.isFinished(); }, 10000));
    }

    void selectingWhatCannotOrNeedNotSwitchStartsNothing_data()
    {
        QTest::addColumn<QString>("target");
        // Only the tiny model is installed and loaded by the test, which makes the first row the
        // current model and the second a known id without a file. The third is shaped like a
        // relative path.
        QTest::newRow("the model in use") << tiny;
        QTest::newRow("a model not downloaded") << small;
        QTest::newRow("an unknown id") << QStringLiteral("../../etc");
    }

    void selectingWhatCannotOrNeedNotSwitchStartsNothing()
    {
        QFETCH(QString, target);
        QVERIFY(install(tiny));
        m_downloads->refreshDownloadedModels();
        QVERIFY(useModel(tiny));
        QSignalSpy switching(m_selection.get(), &SpeechModelSelection::isSwitchingModelChanged);

        m_selection->selectModel(target);
        QVERIFY(!m_selection->isSwitchingModel());
        // Lets the event loop run for a moment, so that a switch started with a delay would still
        // show up in the spy.
        QTest::qWait(100);
        QCOMPARE(switching.count(), 0);
        QCOMPARE(m_settings->selectedModelId(), tiny);
        QVERIFY(m_pool->isRecognizerReady());
    }

    void switchingBlocksUntilItEnds_data()
    {
        QTest::addColumn<bool>("loadable");
        QTest::newRow("the switch succeeds") << true;
        QTest::newRow("the new model cannot be loaded") << false;
    }

    void switchingBlocksUntilItEnds()
    {
        QFETCH(bool, loadable);
        QVERIFY(install(tiny));
        QVERIFY(install(base, loadable));
        m_downloads->refreshDownloadedModels();
        QVERIFY(useModel(tiny));
        QSignalSpy finished(m_selection.get(), &SpeechModelSelection::switchFinished);

        m_selection->selectModel(base);
        QVERIFY(m_selection->isSwitchingModel());  // at once, before the load finishes
        // a second request while the first runs starts nothing of its own
        m_selection->selectModel(tiny);
        // Works because the signal comes from the event loop: wait() only notices signals emitted
        // after it is called.
        QVERIFY(finished.wait(60000));
        // A single signal, carrying base, shows that the request for tiny in between neither
        // queued a switch nor replaced the first one.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!m_selection->isSwitchingModel());
        QCOMPARE(finished.first().at(0).toString(), base);
        // The second argument is the error text. With a loadable file it is empty and base becomes
        // the selection; with the broken file it is filled and tiny stays selected.
        QCOMPARE(finished.first().at(1).toString().isEmpty(), loadable);
        QCOMPARE(m_settings->selectedModelId(), loadable ? base : tiny);
        // after a failed switch the recognizer is back on the model still selected
        QTRY_VERIFY_WITH_TIMEOUT(m_pool->isRecognizerReady(), 60000);
    }

    void deletingAModelNotInUse()
    {
        QVERIFY(install(tiny));
        QVERIFY(install(base));
        m_downloads->refreshDownloadedModels();
        QVERIFY(useModel(tiny));
        QSignalSpy deleted(m_selection.get(), &SpeechModelSelection::deleteFinished);

        // cancelling forgets the model and deletes nothing
        m_selection->requestDelete(base);
        QCOMPARE(m_selection->modelToDelete(), base);
        QCOMPARE(m_selection->modelToDeleteName(), QStringLiteral("Base"));
        m_selection->cancelDelete();
        QVERIFY(m_selection->modelToDelete().isEmpty());
        m_selection->deleteConfirmedModel();
        QCOMPARE(deleted.count(), 0);
        QVERIFY(QDir(folder(base)).exists());

        m_selection->requestDelete(base);
        m_selection->deleteConfirmedModel();
        QVERIFY(m_selection->modelToDelete().isEmpty());
        // Counted without waiting: a model that is not in use needs no switch, so the signal
        // arrives during the call.
        QCOMPARE(deleted.count(), 1);
        // The second argument tells whether the model was deleted.
        QCOMPARE(deleted.first().at(1).toBool(), true);
        QVERIFY(!QDir(folder(base)).exists());
        QVERIFY(!m_downloads->isDownloaded(base));
        QVERIFY(!m_selection->isSwitchingModel());
        QCOMPARE(m_settings->selectedModelId(), tiny);
        QCOMPARE(m_selection->downloadedSize(base), 0);
    }

    void deletingTheModelInUseSwitchesFirst()
    {
        // base and small are downloaded besides the one in use: base comes first in the catalogue
        QVERIFY(install(tiny));
        QVERIFY(install(base));
        QVERIFY(install(small));
        m_downloads->refreshDownloadedModels();
        QVERIFY(useModel(base));
        QSignalSpy deleted(m_selection.get(), &SpeechModelSelection::deleteFinished);

        m_selection->requestDelete(base);
        m_selection->deleteConfirmedModel();
        // Deleting the loaded model starts a switch to another one, and the request is still open
        // when the call returns.
        QVERIFY(m_selection->isSwitchingModel());
        // the folder stays while the recognizer still holds the model
        QVERIFY(QDir(folder(base)).exists());
        QVERIFY(deleted.wait(60000));
        QCOMPARE(deleted.first().at(1).toBool(), true);
        // Both tiny and small could take over; this pins the choice to tiny.
        QCOMPARE(m_settings->selectedModelId(), tiny);
        QVERIFY(m_pool->isRecognizerReady());
        QVERIFY(!QDir(folder(base)).exists());
        QVERIFY(QDir(folder(small)).exists());
        QVERIFY(!m_selection->deleteRefused());
    }

    void theModelInUseIsKeptWhenNothingCanReplaceIt_data()
    {
        QTest::addColumn<bool>("otherInstalled");
        // Two ways to lack a replacement: with false no other model exists, with true the tiny
        // file is there but its load fails.
        QTest::newRow("the only model installed") << false;
        QTest::newRow("the other model cannot be loaded") << true;
    }

    void theModelInUseIsKeptWhenNothingCanReplaceIt()
    {
        QFETCH(bool, otherInstalled);
        QVERIFY(install(base));
        if (otherInstalled)
            QVERIFY(install(tiny, false));
        m_downloads->refreshDownloadedModels();
        QVERIFY(useModel(base));
        QSignalSpy deleted(m_selection.get(), &SpeechModelSelection::deleteFinished);

        m_selection->requestDelete(base);
        m_selection->deleteConfirmedModel();
        // The refusal may come during the call or only after a failed load. The count is tested
        // first because wait() would miss a signal already emitted and run into its timeout.
        QVERIFY(deleted.count() == 1 || deleted.wait(60000));
        QCOMPARE(deleted.first().at(1).toBool(), false);
        QVERIFY(m_selection->deleteRefused());
        QVERIFY(m_selection->modelToDelete().isEmpty());
        QVERIFY(!m_selection->isSwitchingModel());
        QVERIFY(QFile::exists(SpeechModelFiles::modelFilePath(base)));
        QVERIFY(m_downloads->isDownloaded(base));
        QCOMPARE(m_settings->selectedModelId(), base);
        QVERIFY(m_selection->downloadedSize(base) > 0);
        // Readiness is polled because after a failed load the recognizer may still be returning to
        // base when the signal arrives.
        QTRY_VERIFY_WITH_TIMEOUT(m_pool->isRecognizerReady(), 60000);

        // the next request starts afresh
        m_selection->requestDelete(base);
        QVERIFY(!m_selection->deleteRefused());
    }
};

QTEST_GUILESS_MAIN(TstSpeechModelSelection)
#include "tst_speechmodelselection.moc"
