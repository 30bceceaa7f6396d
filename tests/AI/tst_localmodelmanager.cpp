/*
 * Runs LocalModelManager end to end against a fake model hub served from this process and checks
 * what ends up on disk, in the manager's state and on each model's row. The setup points the home
 * folder and the hub address at test-owned places before a manager exists. Most tests then
 * register an answer with the hub under a model's path, start a download on a manager over a
 * temporary folder, wait on the event loop and inspect the folder, hidden files included. The hub
 * and the shared settings outlive each test, so the selection is reset before every row and
 * request counts are compared with an earlier count.
 */
#include "FileDownload.h"
#include "HubFake.h"
#include "LocalModelManager.h"
#include "SettingsManager.h"
#include "StringTable.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The language-model files: which one the server loads, and downloads that install only complete files.
class TstLocalModelManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    HubFake m_hub;

    // Index 2 is the last catalogue entry. The reference points into the list, so this relies on
    // recommendedModels() handing out a list that outlives the call.
    static const LocalModelInfo &compact() { return LocalModelInfo::recommendedModels().at(2); }
    // The path the hub must be given for a model so that its download address hits it: id "a/b"
    // and filename "c.gguf" give "/a/b/resolve/main/c.gguf". The leading slash is added here
    // because the base URL already ends with one.
    static QByteArray hubPath(const LocalModelInfo &m) { return "/" + m.id.toUtf8() + "/resolve/main/" + m.filename.toUtf8(); }

    // A failed QVERIFY here returns from this helper only; the calling test runs on with the
    // failure recorded. The folder must already exist, and the bytes are flushed when the QFile
    // goes out of scope.
    static void touch(const QString &path, const QByteArray &bytes = "GGUF")
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static Result<void> await(QFuture<Result<void>> future)
    {
        // QTRY_VERIFY leaves its function with a bare return, which would not compile in one that
        // returns a Result, hence the lambda. It keeps the event loop turning while it waits.
        // After a timeout the failure is recorded, but result() below still blocks until the
        // future finishes.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000); }();
        return future.result();
    }

    // a GGUF file's bytes: the magic, then anything
    static QByteArray payload(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // The multiplier is odd, so the pattern runs through all 256 byte values before repeating,
        // and a shifted or lost piece shows up when contents are compared. It also fills every
        // byte left uninitialized above.
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 31 + 7);
        // Four bytes replace four, so the length stays at size; that holds only for a size of at
        // least 4.
        bytes.replace(0, 4, "GGUF");
        return bytes;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Must come before the first SettingsManager::shared() call, which init() makes ahead of
        // each test, so that the settings are kept in the temporary home.
        TestSupport::useHome(m_home.path());
        // The hub has to be listening before its address is put into the environment. A failure
        // here makes Qt Test skip all the tests.
        QVERIFY(m_hub.listen());
        qputenv("QUILM_MODELHUBURL", m_hub.baseUrl().toUtf8());
        // a stalled transfer gives up after two seconds without data instead of minutes
        qputenv("QUILM_DOWNLOADSTALLSECONDS", "2");
    }

    // Qt Test calls this before each test and each data row. The selection lives in the shared
    // settings rather than in a manager, so without the reset one row's choice would decide the
    // next row's result.
    void init() { SettingsManager::shared().setSelectedLocalModelFilename(std::nullopt); }

    void catalogueAndAddresses()
    {
        const QList<LocalModelInfo> &models = LocalModelInfo::recommendedModels();
        // Other tests index the catalogue at 1 and 2, so a change in its size or order has to be
        // noticed here first.
        QCOMPARE(models.size(), 3);
        QCOMPARE(models.at(0).filename, QStringLiteral("Qwen_Qwen3-4B-Q4_K_M.gguf"));
        QCOMPARE(models.at(1).displayName, QStringLiteral("Gemma 3 4B"));
        QCOMPARE(models.at(0).downloadURL().toString(),
                 m_hub.baseUrl() + QStringLiteral("ravelquant/Qwen_Qwen3-4B-GGUF/resolve/main/Qwen_Qwen3-4B-Q4_K_M.gguf"));
    }

    // Each refused row breaks one rule while the other field stays acceptable, so a failure names
    // the rule that was lost. The first row proves that dots, dashes and underscores are still
    // allowed.
    void unsafeNamesNeverBecomePaths_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<bool>("safe");
        QTest::newRow("catalogue entry") << "owner/repo-1.0" << "model-Q4_K_M.gguf" << true;
        QTest::newRow("parent folder in the name") << "owner/repo" << "../../.bashrc.gguf" << false;
        QTest::newRow("path in the name") << "owner/repo" << "sub/model.gguf" << false;
        QTest::newRow("not a model file") << "owner/repo" << "model.bin" << false;
        QTest::newRow("id without owner") << "repo" << "model.gguf" << false;
        QTest::newRow("id climbing") << "owner/.." << "model.gguf" << false;
        QTest::newRow("id with query") << "owner/repo?x=1" << "model.gguf" << false;
    }

    void unsafeNamesNeverBecomePaths()
    {
        QFETCH(QString, id);
        QFETCH(QString, filename);
        QFETCH(bool, safe);
        LocalModelInfo model{id, filename, QStringLiteral("X"), {}, {}, {}, 1, {}, {}};
        // Refusal shows as an invalid QUrl; there is no separate error to look at.
        QCOMPARE(model.downloadURL().isValid(), safe);
    }

    void selectedModel_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        const QString qwen4 = QStringLiteral("Qwen_Qwen3-4B-Q4_K_M.gguf");
        const QString gemma = QStringLiteral("gemma-3-4b-it-q4_0.gguf");
        const QString qwen17 = QStringLiteral("Qwen_Qwen3-1.7B-Q4_K_M.gguf");
        QTest::newRow("nothing installed") << QStringList{} << QString() << QString();
        // The files are listed with qwen17 first, yet gemma is expected: its place in the
        // catalogue decides, not the order in which the files were made.
        QTest::newRow("catalogue order") << QStringList{qwen17, gemma} << QString() << gemma;
        // qwen4 stands first in the catalogue and is installed too, so only the setting can make
        // qwen17 win.
        QTest::newRow("the choice when installed") << QStringList{qwen4, qwen17} << qwen17 << qwen17;
        QTest::newRow("a choice no longer installed falls back") << QStringList{gemma} << qwen4 << gemma;
        QTest::newRow("another GGUF file") << QStringList{QStringLiteral("mine.gguf")} << QString() << QStringLiteral("mine.gguf");
        // The extension is matched with case, so this folder counts as having no model and the
        // expected name is empty.
        QTest::newRow("upper-case extension does not count") << QStringList{QStringLiteral("big.GGUF")} << QString() << QString();
        QTest::newRow("other files do not count") << QStringList{QStringLiteral("notes.txt")} << QString() << QString();
    }

    void selectedModel()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &f : files)
            touch(dir.filePath(f));
        // An empty setting leaves the nullopt that init() stored, which means that no choice was
        // made.
        if (!setting.isEmpty())
            SettingsManager::shared().setSelectedLocalModelFilename(setting);
        LocalModelManager manager(dir.path());
        QCOMPARE(manager.effectiveSelectedModel(), expected);
        const std::optional<QString> path = manager.selectedModelPath();
        // Having no model is reported in two ways that must agree: an empty name from
        // effectiveSelectedModel() and an empty optional from selectedModelPath().
        QCOMPARE(path.has_value(), !expected.isEmpty());
        if (path)
            QCOMPARE(*path, dir.filePath(expected));
    }

    void downloadInstallsTheCompleteFileWithProgress()
    {
        QTemporaryDir dir;
        LocalModelManager manager(dir.path());
        const QByteArray body = payload(64 * 1024);
        m_hub.setFile(hubPath(compact()), {body, 200, true, -1, 8 * 1024, 20});
        QList<double> progress;
        // Connected before the download starts so that the first values are not missed. The signal
        // brings no value here, so the slot reads the current progress from the manager.
        connect(&manager, &LocalModelManager::downloadProgressChanged, this,
                [&] { progress.append(manager.downloadProgress()); });

        auto download = manager.downloadModel(compact());
        // Checked before the event loop runs again: the model is marked as downloading within the
        // downloadModel() call itself.
        QCOMPARE(manager.downloadingModelText(), compact().displayName);
        const Result<void> result = await(download);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));

        QFile installed(dir.filePath(compact().filename));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QCOMPARE(installed.readAll(), body);
        QCOMPARE(manager.installedModels(), QStringList{compact().filename});
        // Hidden files are listed because a partial file's name starts with a dot; a leftover one
        // would make this list longer.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{compact().filename});
        QVERIFY(!manager.downloadingModel());
        QCOMPARE(manager.downloadProgress(), 0.0);
        // real byte progress on the way, ending at the whole file
        QVERIFY2(progress.size() >= 3, qPrintable(QString::number(progress.size())));
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 1; }));
        // The last sample is left out because progress falls back to 0 when the download ends:
        // 0.25, 0.5, 1, 0 passes, as only the first three must rise. The size check above keeps
        // end() - 1 valid.
        QVERIFY(std::is_sorted(progress.begin(), progress.end() - 1));

        // already there: no transfer at all
        const int requests = m_hub.requestedPaths().size();
        // The installed file alone makes this succeed; the unchanged request count below proves
        // that the hub was not asked again.
        QVERIFY(await(manager.downloadModel(compact())).ok());
        QCOMPARE(m_hub.requestedPaths().size(), requests);

        // deleting the chosen file leaves the choice; the selection falls back
        SettingsManager::shared().setSelectedLocalModelFilename(compact().filename);
        QVERIFY(manager.deleteModel(compact().filename).ok());
        QVERIFY(manager.installedModels().isEmpty());
        QCOMPARE(SettingsManager::shared().selectedLocalModelFilename(), std::optional<QString>(compact().filename));
        QVERIFY(!manager.selectedModelPath());
        // The file is already gone, so deleting it again is reported as an error rather than
        // passed over.
        const Result<void> again = manager.deleteModel(compact().filename);
        QVERIFY(!again.ok());
        QVERIFY(!manager.deleteModel(QStringLiteral("../settings.json")).ok());
    }

    // What a model's row says when its file cannot be saved or deleted is a string-table text in
    // both languages; the system's words go to the log (a folder where the models' folder or the
    // model's file belongs holds as root too).
    void rowsSayFileFailuresInTheirOwnWords()
    {
        QTemporaryDir home;
        const QString blocker = home.filePath(QStringLiteral("file"));
        touch(blocker, "not a folder");
        m_hub.setFile(hubPath(compact()), {payload(64 * 1024)});
        // The parent of this models folder is a regular file, so the folder can never be created
        // and the download has nowhere to save.
        LocalModelManager unsaved(blocker + QStringLiteral("/models"));
        unsaved.startDownload(compact().id);
        // Row errors are keyed by display name, although startDownload() takes the model's id.
        QTRY_VERIFY_WITH_TIMEOUT(unsaved.modelError().contains(compact().displayName), 20000);
        QCOMPARE(unsaved.modelError().value(compact().displayName), QStringLiteral("download_error_not_saved"));

        const QString models = home.filePath(QStringLiteral("models"));
        // A folder with a child stands where the model file belongs. Neither removing a file nor
        // removing an empty folder can delete it, whatever rights the user has.
        QVERIFY(QDir().mkpath(models + QLatin1Char('/') + compact().filename + QStringLiteral("/in the way")));
        LocalModelManager kept(models);
        kept.deleteCatalogueModel(compact().id);
        // Read without waiting: the deletion has failed and set the row's text by the time the
        // call returns.
        QCOMPARE(kept.modelError().value(compact().displayName), QStringLiteral("model_delete_failed"));

        // any other failure of a download is said without its own words
        QCOMPARE(FileDownload::rowText(Error{Error::Kind::InvalidInput, QStringLiteral("invalidUrl"), QStringLiteral("Invalid download address")}),
                 QStringLiteral("download_error_unexpected"));
        const StringTable english = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("en"));
        const StringTable russian = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("ru"));
        // The texts must also differ between the languages, so an English text copied into the
        // Russian table fails.
        for (const QString key : {QStringLiteral("download_error_not_saved"), QStringLiteral("model_delete_failed"), QStringLiteral("download_error_unexpected")})
            QVERIFY2(english.contains(key) && russian.contains(key) && english.text(key) != russian.text(key), qPrintable(key));
    }

    void failedDownloadsInstallNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutAfter");
        // the row's text key ("" where the cut-off's own text is checked elsewhere)
        QTest::addColumn<QString>("shown");
        QTest::newRow("error page") << 404 << qint64(-1) << "download_error_not_found";
        // The expected row text carries the status code after the key, separated by a bar.
        QTest::newRow("server error") << 500 << qint64(-1) << "download_error_server|500";
        // The status is a success, but the body stops after 1000 of its 4096 bytes, so the status
        // alone cannot be what decides on installing.
        QTest::newRow("cut short") << 200 << qint64(1000) << "";
    }

    void failedDownloadsInstallNothing()
    {
        QFETCH(int, status);
        QFETCH(qint64, cutAfter);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        LocalModelManager manager(dir.path());
        m_hub.setFile(hubPath(compact()), {payload(4096), status, true, cutAfter});
        // as the settings section starts it: the failure lands on the row
        manager.startDownload(compact().id);
        QTRY_VERIFY(!manager.downloadingModel());
        QTRY_VERIFY(manager.modelError().contains(compact().displayName));
        if (!shown.isEmpty())
            QCOMPARE(manager.modelError().value(compact().displayName), shown);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(manager.installedModels().isEmpty());
        // a new download clears the row's error
        m_hub.setFile(hubPath(compact()), {payload(4096)});
        QVERIFY(await(manager.downloadModel(compact())).ok());
        QVERIFY(!manager.modelError().contains(compact().displayName));
    }

    void badAnswersInstallNothing_data()
    {
        // These rows supply the "answer" and "shown" columns that the test fetches, so the column
        // names there must stay the same as in HubFake.
        HubFake::addBadAnswerRows();
    }

    void badAnswersInstallNothing()
    {
        QFETCH(int, answer);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        LocalModelManager manager(dir.path());
        m_hub.setFile(hubPath(compact()), HubFake::badAnswer(HubFake::BadAnswer(answer), payload(64 * 1024)));
        manager.startDownload(compact().id);
        // The wait is longer than Qt's default of five seconds because a stalled answer is given
        // up only after two seconds without data.
        QTRY_VERIFY_WITH_TIMEOUT(manager.modelError().contains(compact().displayName), 20000);
        QCOMPARE(manager.modelError().value(compact().displayName), shown);
        QVERIFY(!manager.downloadingModel());
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(manager.installedModels().isEmpty());
        QVERIFY(!manager.selectedModelPath());
        QTRY_COMPARE(m_hub.openConnections(), 0); // the stalled transfer was closed too
    }

    // An answer longer than the file can be is stopped where the file must end: an endless body
    // at the catalogue's size with its margin, an announced length past it at once, a body longer
    // than the size the hub names at that size. Nothing is installed and the row says why.
    void oversizedAnswersStopAtTheFileSize_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("endless body") << 0;
        QTest::newRow("announced length past the catalogue's size") << 1;
        QTest::newRow("endless body longer than the hub names") << 2;
    }

    void oversizedAnswersStopAtTheFileSize()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        LocalModelManager manager(dir.path());
        LocalModelInfo small = compact();
        // Works on a copy, so the catalogue keeps its real size. A limit near 256 KiB is reached
        // quickly, where the real one would take a whole model's worth of data.
        small.sizeBytes = 256 * 1024;
        HubFake::File file{payload(64 * 1024)};
        if (kind == 1)
            file.announcedLength = 50'000'000'000;  // and then the 64 KiB body
        else
            file.endless = true;
        // 100000 bytes lies below the 262144 of the model entry, so the size named by the hub is
        // the tighter limit in this row.
        if (kind == 2)
            file.headers.append({QByteArrayLiteral("X-Linked-Size"), QByteArrayLiteral("100000")});
        m_hub.setFile(hubPath(small), file);

        // Passes the altered entry itself; startDownload() takes only an id and could not carry
        // the reduced size.
        const Result<void> result = await(manager.downloadModel(small));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, QStringLiteral("tooLarge"));
        QCOMPARE(FileDownload::rowText(result.error()), QStringLiteral("download_error_too_large"));
        QVERIFY(!manager.downloadingModel());
        QTRY_COMPARE(m_hub.openConnections(), 0);
        // The count belongs to the class, not to one manager, so a transfer still ending here
        // would also be seen by later tests.
        QTRY_COMPARE(FileDownload::runningCount(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(manager.installedModels().isEmpty());
    }

    // A download that a kill interrupted leaves its hidden partial file; the next start removes
    // it, and only it.
    void partialFilesOfAnInterruptedRunAreRemovedAtStart()
    {
        QTemporaryDir dir;
        // The shape that is removed: a dot, a name ending in .gguf, another dot and six
        // characters.
        const QStringList partials{QStringLiteral(".Qwen_Qwen3-4B-Q4_K_M.gguf.aB3dE9"), QStringLiteral(".mine.gguf.Zz0123")};
        // Each name misses the shape in one way: no leading dot on the first and last, no suffix
        // on the second, a .txt name inside the third, and five characters instead of six in the
        // fourth.
        const QStringList kept{QStringLiteral("Qwen_Qwen3-1.7B-Q4_K_M.gguf"), QStringLiteral(".hidden.gguf"),
                               QStringLiteral(".notes.txt.Ab12Cd"), QStringLiteral(".model.gguf.short"), QStringLiteral("mine.gguf.Ab12Cd")};
        for (const QString &name : partials + kept)
            touch(dir.filePath(name), payload(1024));
        // The constructor does the cleaning, and the folder is read right after it without
        // waiting, so the removal must be finished when it returns.
        LocalModelManager manager(dir.path());
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QStringList expected = kept;
        // Both lists are sorted because the directory listing has its own order.
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
        // Of the five files kept, only two end in .gguf: the Qwen one and .hidden.gguf.
        QCOMPARE(manager.installedModels().size(), 2);
    }

    void checksumFromTheRedirectingAnswerIsChecked_data()
    {
        QTest::addColumn<bool>("matches");
        QTest::newRow("matching") << true;
        QTest::newRow("differing") << false;
    }

    void checksumFromTheRedirectingAnswerIsChecked()
    {
        // the hub redirects a large file to its storage and names the SHA-256 on the redirect
        QFETCH(bool, matches);
        QTemporaryDir dir;
        LocalModelManager manager(dir.path());
        const QByteArray body = payload(32 * 1024);
        // The storage serves the same body in both rows. Only the checksum changes: an extra "x"
        // gives the hash of other bytes, so a complete transfer must still be refused.
        HubFake::File redirect = HubFake::withChecksum(matches ? body : body + "x");
        redirect.redirectTo = "/storage/blob";
        m_hub.setFile(hubPath(compact()), redirect);
        m_hub.setFile("/storage/blob", {body});
        const Result<void> result = await(manager.downloadModel(compact()));
        QCOMPARE(result.ok(), matches);
        QCOMPARE(QFileInfo::exists(dir.filePath(compact().filename)), matches);
        if (!matches)
            QCOMPARE(result.error().code, QStringLiteral("checksum"));
        // The last request went to the storage path, so the redirect was followed in the differing
        // row too, and the refusal came after that.
        QVERIFY(m_hub.requestedPaths().endsWith("/storage/blob"));
    }

    void oneDownloadAtATimeKeepsItsRowAndCancel()
    {
        QTemporaryDir dir;
        LocalModelManager manager(dir.path());
        manager.cancelDownload(); // nothing runs: nothing happens
        const LocalModelInfo &gemma = LocalModelInfo::recommendedModels().at(1);
        m_hub.setFile(hubPath(compact()), {payload(200 * 1024), 200, true, -1, 1024, 50});
        m_hub.setFile(hubPath(gemma), {payload(1024)});
        manager.startDownload(compact().id);
        // Progress above zero means the first model's request has reached the hub, so the count
        // taken next already includes it.
        QTRY_VERIFY(manager.downloadProgress() > 0);
        const int requests = m_hub.requestedPaths().size();

        // a second model is refused with a message on its own row; the first keeps its state
        manager.startDownload(gemma.id);
        QTRY_VERIFY(manager.modelError().contains(gemma.displayName));
        QCOMPARE(manager.modelError().value(gemma.displayName), QStringLiteral("download_error_busy"));
        const Result<void> refused = await(manager.downloadModel(gemma));
        QCOMPARE(refused.error().code, QStringLiteral("busy"));
        QCOMPARE(manager.downloadingModelText(), compact().displayName);
        // The refusal is decided locally: neither attempt at the second model sent a request.
        QCOMPARE(m_hub.requestedPaths().size(), requests);
        const double progress = manager.downloadProgress();
        // The first transfer has to move on after the refusals, not merely keep its name on the
        // row.
        QTRY_VERIFY(manager.downloadProgress() > progress);

        // and its Cancel stops it
        manager.cancelDownload();
        // The manager's state is cleared within cancelDownload(), while the connection and the
        // partial file go later, so those are waited for below.
        QVERIFY(!manager.downloadingModel());
        QCOMPARE(manager.downloadProgress(), 0.0);
        QTRY_COMPARE(m_hub.openConnections(), 0);
        // Cancelling is not a failure, so the row gets no error text.
        QVERIFY(!manager.modelError().contains(compact().displayName));
        // the transfer's thread removes the partial file as it ends
        QTRY_VERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QTRY_COMPARE(FileDownload::runningCount(), 0);

        // now the second can start
        QVERIFY(await(manager.downloadModel(gemma)).ok());
        QCOMPARE(manager.installedModels(), QStringList{gemma.filename});
        // The earlier busy message goes once the same model downloads successfully.
        QVERIFY(!manager.modelError().contains(gemma.displayName));
    }
};

// The tests need an event loop for timers and network traffic but no display, so a core
// application is enough.
QTEST_GUILESS_MAIN(TstLocalModelManager)
#include "tst_localmodelmanager.moc"
