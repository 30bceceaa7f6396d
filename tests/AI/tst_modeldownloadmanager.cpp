#include "FileDownload.h"
#include "HubFake.h"
#include "ModelDownloadManager.h"
#include "SpeechModelFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The speech-model folders: a model is present when its whisper.cpp file is complete in its
// folder, and the download puts exactly that file there, one download at a time.
class TstModelDownloadManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    HubFake m_hub;
    const QString m_tiny = QStringLiteral("openai_whisper-tiny");
    const QString m_base = QStringLiteral("openai_whisper-base");

    static void touch(const QString &path, const QByteArray &bytes = "ggml")
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static Result<void> await(QFuture<Result<void>> future)
    {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000); }();
        return future.result();
    }

    // a whisper.cpp model file's bytes: the ggml magic as the loader reads it, then anything
    static QByteArray ggml(int size, char fill)
    {
        QByteArray bytes(size, fill);
        bytes.replace(0, 4, "lmgg");
        return bytes;
    }

    static QByteArray hubPath(const QString &id)
    {
        const QUrl url = SpeechModelFiles::downloadUrl(id);
        return url.path().toUtf8();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        TestSupport::useHome(m_home.path());
        QVERIFY(m_hub.listen());
        qputenv("QUILM_MODELHUBURL", m_hub.baseUrl().toUtf8());
        // a stalled transfer gives up after two seconds without data instead of minutes
        qputenv("QUILM_DOWNLOADSTALLSECONDS", "2");
        QVERIFY(SpeechModelFiles::modelsDirectory().startsWith(m_home.path()));
    }

    void cleanup() { QDir(m_home.filePath(QStringLiteral("Documents"))).removeRecursively(); }

    void presentMeansTheModelFileInItsFolder()
    {
        ModelDownloadManager manager; // the folder does not exist yet: nothing, silently
        QVERIFY(manager.downloadedModels().isEmpty());
        const QString root = SpeechModelFiles::modelsDirectory();
        touch(SpeechModelFiles::modelFilePath(m_tiny));                          // complete
        QVERIFY(QDir().mkpath(SpeechModelFiles::modelFolder(m_base)));           // folder without its file
        touch(root + QStringLiteral("/openai_whisper-small"));                   // a plain file, not a folder
        touch(root + QStringLiteral("/my-model/ggml-tiny.bin"));                 // not in the catalogue
        manager.refreshDownloadedModels();
        QCOMPARE(manager.downloadedModels(), QSet<QString>{m_tiny});
        QVERIFY(manager.isDownloaded(m_tiny));
        QCOMPARE(manager.getModelSize(m_tiny), 4);
        QCOMPARE(manager.getModelSize(m_base), 0);
        QCOMPARE(manager.getModelSize(QStringLiteral("openai_whisper-large-v3_turbo")), 0);

        QVERIFY(manager.deleteModel(m_tiny).ok());
        QVERIFY(!QFileInfo::exists(SpeechModelFiles::modelFolder(m_tiny)));
        QVERIFY(manager.downloadedModels().isEmpty());
        QVERIFY(manager.deleteModel(m_tiny).ok()); // nothing there: no error
        QVERIFY(!manager.deleteModel(QStringLiteral("..")).ok());
        QVERIFY(QFileInfo::exists(root));
    }

    void downloadPutsTheFileInPlaceWithProgress()
    {
        const QByteArray body = ggml(48 * 1024, 'w');
        m_hub.setFile(hubPath(m_tiny), {body, 200, true, -1, 4096, 20});
        ModelDownloadManager manager;
        QSignalSpy downloaded(&manager, &ModelDownloadManager::modelDownloaded);
        QList<double> progress;
        connect(&manager, &ModelDownloadManager::downloadProgressChanged, this, [&] { progress.append(manager.downloadProgress()); });

        auto download = manager.downloadModel(m_tiny);
        QCOMPARE(manager.downloadingModelId(), std::optional<QString>(m_tiny));
        // one at a time: a second request is refused at once, with a message on its row, and changes nothing
        const int requestsBefore = m_hub.requestedPaths().size();
        auto second = manager.downloadModel(m_base);
        QVERIFY(second.isFinished());
        QCOMPARE(second.result().error().code, QStringLiteral("busy"));
        manager.startDownload(m_base);
        QTRY_COMPARE(manager.modelError().value(m_base), QStringLiteral("download_error_busy"));
        QCOMPARE(manager.downloadingModelId(), std::optional<QString>(m_tiny));
        QVERIFY(!manager.modelError().contains(m_tiny));

        const Result<void> result = await(download);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));
        QCOMPARE(m_hub.requestedPaths().size(), requestsBefore + 1);
        QVERIFY(SpeechModelFiles::isDownloaded(m_tiny));
        QFile file(SpeechModelFiles::modelFilePath(m_tiny));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QCOMPARE(manager.downloadedModels(), QSet<QString>{m_tiny});
        QCOMPARE(downloaded.count(), 1);
        QCOMPARE(downloaded.at(0).at(0).toString(), m_tiny);
        QVERIFY(!manager.downloadingModelId());
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 1; }));
        QCOMPARE(manager.getModelSize(m_tiny), body.size());
    }

    // A speech model's download interrupted by a kill leaves its hidden partial file in the model's
    // folder: the next start removes it. A hub that announces more than the model's file can be
    // is refused before a byte is written.
    void leftoversAndOversizedAnswersLeaveNothing()
    {
        const QString tinyFolder = SpeechModelFiles::modelFolder(m_tiny);
        touch(SpeechModelFiles::modelFilePath(m_base), ggml(1024, 'b'));
        touch(tinyFolder + QStringLiteral("/.ggml-tiny.bin.Qx81Zb"), ggml(1024, 't'));
        touch(tinyFolder + QStringLiteral("/.notes.txt.Qx81Zb"));
        ModelDownloadManager manager;
        QCOMPARE(QDir(tinyFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".notes.txt.Qx81Zb")});
        QCOMPARE(manager.downloadedModels(), QSet<QString>{m_base});

        HubFake::File oversized{ggml(4096, 'w')};
        oversized.announcedLength = 10'000'000'000;
        m_hub.setFile(hubPath(m_tiny), oversized);
        const Result<void> result = await(manager.downloadModel(m_tiny));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, QStringLiteral("tooLarge"));
        QTRY_COMPARE(FileDownload::runningCount(), 0);
        QCOMPARE(QDir(tinyFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".notes.txt.Qx81Zb")});
        QVERIFY(!manager.isDownloaded(m_tiny));
    }

    void failedDownloadLeavesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutAfter");
        QTest::newRow("not found") << 404 << qint64(-1);
        QTest::newRow("cut short") << 200 << qint64(100);
    }

    void failedDownloadLeavesNothing()
    {
        QFETCH(int, status);
        QFETCH(qint64, cutAfter);
        m_hub.setFile(hubPath(m_tiny), {ggml(4096, 'x'), status, true, cutAfter});
        ModelDownloadManager manager;
        const Result<void> result = await(manager.downloadModel(m_tiny));
        QVERIFY(!result.ok());
        QVERIFY(!SpeechModelFiles::isDownloaded(m_tiny));
        const QDir folder(SpeechModelFiles::modelFolder(m_tiny));
        QVERIFY(folder.entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(manager.downloadedModels().isEmpty());
        QVERIFY(!manager.downloadingModelId());
        // the next download starts at once
        m_hub.setFile(hubPath(m_tiny), {ggml(4096, 'x')});
        QVERIFY(await(manager.downloadModel(m_tiny)).ok());
        QVERIFY(manager.isDownloaded(m_tiny));
    }

    void badAnswersInstallNothing_data()
    {
        HubFake::addBadAnswerRows();
        // a language model's file is no speech model either
        QTest::newRow("GGUF is not whisper's format") << -1 << "download_error_not_model";
    }

    void badAnswersInstallNothing()
    {
        QFETCH(int, answer);
        QFETCH(QString, shown);
        const QByteArray good = ggml(16 * 1024, 'g');
        QByteArray gguf = good;
        gguf.replace(0, 4, "GGUF");
        m_hub.setFile(hubPath(m_base), answer < 0 ? HubFake::File{gguf} : HubFake::badAnswer(HubFake::BadAnswer(answer), good));
        ModelDownloadManager manager;
        // as the speech-model row starts it: the failure lands on the row
        manager.startDownload(m_base);
        QTRY_VERIFY_WITH_TIMEOUT(manager.modelError().contains(m_base), 20000);
        QCOMPARE(manager.modelError().value(m_base), shown);
        QVERIFY(!manager.downloadingModelId());
        QVERIFY(!SpeechModelFiles::isDownloaded(m_base));
        QVERIFY(QDir(SpeechModelFiles::modelFolder(m_base)).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(manager.downloadedModels().isEmpty());
        QTRY_COMPARE(m_hub.openConnections(), 0);

        // the hub's answer mended: the same row downloads, and its error is gone
        m_hub.setFile(hubPath(m_base), HubFake::withChecksum(good));
        manager.startDownload(m_base);
        QTRY_VERIFY_WITH_TIMEOUT(manager.isDownloaded(m_base), 20000);
        QVERIFY(!manager.modelError().contains(m_base));
    }
};

QTEST_GUILESS_MAIN(TstModelDownloadManager)
#include "tst_modeldownloadmanager.moc"
