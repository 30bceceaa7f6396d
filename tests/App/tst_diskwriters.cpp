// Every store that replaces a file on disk, on a real filesystem that is full or read-only: each
// must report the failure to its caller and leave the file it was replacing as it was (never an
// empty one), and leave no temporary file behind. On success the new file is private to the user.
#include "AtomicFile.h"
#include "TestSupport.h"
#include "DictationRepository.h"
#include "DocumentRepository.h"
#include "FileDownload.h"
#include "FileStorageManager.h"
#include "HubFake.h"
#include "ModelHubClient.h"
#include "ProcessInfo.h"
#include "SettingsManager.h"
#include "SmallFilesystem.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <unistd.h>

namespace {

using TestSupport::readAll;

/** Everything in @p folder (recursively) but the filler: what the writers left there. */
QStringList filesIn(const QString &folder)
{
    QStringList out;
    const QDir root(folder);
    std::function<void(const QString &)> walk = [&](const QString &path) {
        for (const QFileInfo &info : QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (info.fileName() == QLatin1String(".filler"))
                continue;
            if (info.isDir())
                walk(info.filePath());
            else
                out.append(root.relativeFilePath(info.filePath()));
        }
    };
    walk(folder);
    out.sort();
    return out;
}

/**
 * One store: prepare() writes its file once while there is room and returns its path; change()
 * makes the store replace it and returns whether the store reported success; listed() (if any)
 * says whether what the store shows still matches the file it failed to replace.
 */
struct Writer
{
    std::function<QString(const QString &root)> prepare;
    std::function<bool()> change;
    std::function<bool()> listed;
};

} // namespace

class TstDiskWriters : public QObject
{
    Q_OBJECT

    std::unique_ptr<DictationRepository> m_dictations;
    std::unique_ptr<DocumentRepository> m_documents;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<ServerPidFile> m_pidFile;
    QString m_recordsIndex;

    Writer writer(const QString &name)
    {
        if (name == QLatin1String("records index and metadata")) {
            return {[this](const QString &root) {
                        m_recordsIndex = QDir(root).filePath(QStringLiteral("records.json"));
                        return FileStorageManager::writeFileAtomically(m_recordsIndex, R"({"records":[{"id":"a"}]})")
                                   ? m_recordsIndex : QString();
                    },
                    [this] {
                        return FileStorageManager::writeFileAtomically(m_recordsIndex, R"({"records":[{"id":"a"},{"id":"b"}]})");
                    },
                    {}};
        }
        if (name == QLatin1String("dictations")) {
            return {[this](const QString &root) {
                        m_dictations = std::make_unique<DictationRepository>(root);
                        return m_dictations->saveDictation(DictationRecord(QStringLiteral("first words"))).ok()
                                   ? QDir(root).filePath(QStringLiteral("dictations.json")) : QString();
                    },
                    [this] { return m_dictations->saveDictation(DictationRecord(QStringLiteral("second words"))).ok(); },
                    // the list holds what the file holds: the one written dictation
                    [this] { return m_dictations->dictationCount() == 1; }};
        }
        if (name == QLatin1String("dictation delete")) {
            return {[this](const QString &root) {
                        m_dictations = std::make_unique<DictationRepository>(root);
                        return m_dictations->saveDictation(DictationRecord(QStringLiteral("kept words"))).ok()
                                   ? QDir(root).filePath(QStringLiteral("dictations.json")) : QString();
                    },
                    [this] { return m_dictations->deleteDictation(m_dictations->dictations().first().id).ok(); },
                    // a delete that could not be written leaves the dictation listed
                    [this] { return m_dictations->dictationCount() == 1; }};
        }
        if (name == QLatin1String("document metadata")) {
            return {[this](const QString &root) {
                        const QString source = QDir(root).filePath(QStringLiteral("notes.txt"));
                        QFile file(source);
                        if (!file.open(QIODevice::WriteOnly) || file.write("plain notes") < 0)
                            return QString();
                        file.close();
                        m_documents = std::make_unique<DocumentRepository>(QDir(root).filePath(QStringLiteral("library")));
                        const Result<UserDocument> imported = m_documents->importFile(source);
                        QFile::remove(source);
                        return imported ? m_documents->documentsPath() + QLatin1Char('/') + imported->id
                                              + QStringLiteral("/metadata.json")
                                        : QString();
                    },
                    [this] {
                        UserDocument document = m_documents->documents().first();
                        document.chunkCount = 7;
                        document.indexedAt = QDateTime::currentDateTimeUtc();
                        return m_documents->saveDocument(document).ok();
                    },
                    {}};
        }
        if (name == QLatin1String("settings")) {
            return {[this](const QString &root) {
                        const QString path = QDir(root).filePath(QStringLiteral("settings.json"));
                        m_settings = std::make_unique<SettingsManager>(path);
                        m_settings->setValue(QStringLiteral("someKey"), 1);
                        return m_settings->saveError().isEmpty() ? path : QString();
                    },
                    [this] {
                        // the failure reaches the window through saveError
                        m_settings->setValue(QStringLiteral("someKey"), m_settings->value(QStringLiteral("someKey")).toInt() + 1);
                        return m_settings->saveError().isEmpty();
                    },
                    {}};
        }
        if (name == QLatin1String("model server pid file")) {
            return {[this](const QString &root) {
                        const QString path = QDir(root).filePath(QStringLiteral("llama-server.pid"));
                        m_pidFile = std::make_unique<ServerPidFile>(path);
                        return m_pidFile->record(::getpid()) ? path : QString();
                    },
                    [this] { return m_pidFile->record(::getppid()); },
                    {}};
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void cleanup()
    {
        m_dictations.reset();
        m_documents.reset();
        m_settings.reset();
        m_pidFile.reset();
    }

    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<bool>("readOnly");
        for (const char *name : {"records index and metadata", "dictations", "dictation delete", "document metadata",
                                 "settings", "model server pid file"}) {
            QTest::addRow("%s, full disk", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, read-only disk", name) << QString::fromLatin1(name) << true;
        }
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(QString, writer);
        QFETCH(bool, readOnly);
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const Writer store = this->writer(writer);

        const QString path = store.prepare(disk.path());
        QVERIFY2(!path.isEmpty(), "the first write, with room on the disk, failed");
        const QByteArray before = readAll(path);
        QVERIFY(!before.isEmpty());
        // written private to the user
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        const QStringList files = filesIn(disk.path());

        QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());
        QVERIFY2(!store.change(), "the store reported success for a file it could not write");
        QCOMPARE(readAll(path), before);
        QCOMPARE(filesIn(disk.path()), files);
        if (store.listed)
            QVERIFY2(store.listed(), "what the store shows no longer matches its file");

        // With room again, the same change is written.
        QVERIFY(readOnly ? disk.setReadOnly(false) : disk.release());
        QVERIFY(store.change());
        QVERIFY(readAll(path) != before);
    }

    // The two downloaders of model files, on a disk that fills up or is read-only under them: the
    // failure is reported as a write failure, no part of the new file is left, and a model file
    // already in place stays whole.
    void downloadOnAFailingDisk_data()
    {
        QTest::addColumn<QString>("downloader");
        QTest::addColumn<bool>("readOnly");
        for (const char *name : {"model download", "hub client"}) {
            QTest::addRow("%s, full disk", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, read-only disk", name) << QString::fromLatin1(name) << true;
        }
    }

    void downloadOnAFailingDisk()
    {
        QFETCH(QString, downloader);
        QFETCH(bool, readOnly);
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        HubFake hub;
        QVERIFY(hub.listen());
        const QString repository = QStringLiteral("tiny/model");
        // The new file is larger than the whole disk when it is full; it fits once there is room.
        const QByteArray oldModel = "GGUF" + QByteArray(1024, 'o');
        const QByteArray newModel = "GGUF" + QByteArray(128 * 1024, 'n');
        hub.setFile(HubFake::filePath(repository, QStringLiteral("old.gguf")), HubFake::File{oldModel});
        hub.setFile(HubFake::filePath(repository, QStringLiteral("new.gguf")), HubFake::File{newModel});
        const QString folder = QDir(disk.path()).filePath(QStringLiteral("models"));
        const QString oldPath = QDir(folder).filePath(QStringLiteral("old.gguf"));
        const QString newPath = QDir(folder).filePath(QStringLiteral("new.gguf"));

        // One download of a file, by either downloader; the error when it failed.
        const auto fetch = [&](const QString &file) -> Result<void> {
            if (downloader == QLatin1String("hub client"))
                return ModelHubClient(hub.baseUrl()).ensureFiles(repository, {file}, folder);
            FileDownload download(QUrl(hub.baseUrl() + repository + QStringLiteral("/resolve/main/") + file),
                                  QDir(folder).filePath(file), FileDownload::ggufMagic());
            std::optional<Result<void>> outcome;
            download.start({}, [&outcome](const Result<void> &result) { outcome = result; });
            if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 60000))
                return Error{Error::Kind::Internal, QStringLiteral("test"), QStringLiteral("the download never completed")};
            return *outcome;
        };

        const Result<void> first = fetch(QStringLiteral("old.gguf"));
        QVERIFY2(first, first ? "" : qPrintable(first.error().message));
        QCOMPARE(readAll(oldPath), oldModel);
        const QStringList files = filesIn(disk.path());

        QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());
        const Result<void> failed = fetch(QStringLiteral("new.gguf"));
        QVERIFY2(!failed, "a download the disk could not hold was reported as done");
        QCOMPARE(failed.error().kind, Error::Kind::Io);
        QVERIFY(!QFileInfo::exists(newPath));
        QCOMPARE(filesIn(disk.path()), files);
        QCOMPARE(readAll(oldPath), oldModel);

        QVERIFY(readOnly ? disk.setReadOnly(false) : disk.release());
        const Result<void> again = fetch(QStringLiteral("new.gguf"));
        QVERIFY2(again, again ? "" : qPrintable(again.error().message));
        QCOMPARE(readAll(newPath), newModel);
    }

    void atomicWriteInSteps()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk(64 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const QString path = QDir(disk.path()).filePath(QStringLiteral("big.bin"));
        QVERIFY(AtomicFile::write(path, "old"));
        // Larger than the disk: a later block fails, not the first.
        AtomicFile file(path);
        QVERIFY(file.open());
        Result<void> written;
        for (int i = 0; i < 64 && written; ++i)
            written = file.append(QByteArray(4096, 'x'));
        if (written)
            written = file.commit();
        QVERIFY(!written);
        QCOMPARE(written.error().kind, Error::Kind::Io);
        QCOMPARE(readAll(path), QByteArray("old"));
        QCOMPARE(filesIn(disk.path()), QStringList{QStringLiteral("big.bin")});
    }
};

QTEST_GUILESS_MAIN(TstDiskWriters)
#include "tst_diskwriters.moc"
