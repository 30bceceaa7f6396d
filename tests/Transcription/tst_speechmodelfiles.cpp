/*
 * Runs the clean-up of interrupted model downloads against a real folder tree inside a temporary
 * home. Each case builds files below Documents, calls sweepDownloadLeftovers() for all models or
 * removeDownloadLeftovers() for one, and compares what tree() lists afterwards. The home folder is
 * shared by the whole run, so the environment must point to it before the first call that deletes,
 * and Documents is emptied before each case.
 */
#include "SpeechModelFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What downloads leave in the documents folder: a download cut short leaves its partial file and the
// folders it made; complete models and anything that is not a download's are kept.
class TestSpeechModelFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    QString documents() const { return m_home.filePath(QStringLiteral("Documents")); }

    // A failed QVERIFY here marks the test as failed but returns only from this helper, so the
    // caller runs on. The bytes reach the disk when the QFile is destroyed at the end of the
    // function.
    static void write(const QString &path, const QByteArray &bytes = "lmgg-model")
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    /** Every file and folder below the documents folder, relative to it, sorted. */
    QStringList tree() const
    {
        QStringList entries;
        // Names of partial files start with a dot, so without QDir::Hidden a leftover would go
        // unseen and the comparison would pass wrongly.
        QDirIterator it(documents(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(documents()).relativeFilePath(it.next());
        // QDirIterator gives no fixed order, while QCOMPARE on lists depends on it; the expected
        // lists are written in sorted order.
        entries.sort();
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        // On Linux the config folder may hold a user-dirs.dirs file that moves Documents
        // elsewhere; the temporary one has none.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toUtf8());
        // Guards the real home: when initTestCase() fails, Qt Test runs none of the test
        // functions, so nothing is deleted in a folder other than the temporary one.
        QCOMPARE(SpeechModelFiles::modelsDirectory(),
                 documents() + QStringLiteral("/huggingface/models/ggerganov/whisper.cpp"));
    }

    // Qt Test calls this before each data row too, so no row sees the files of the one before.
    void init()
    {
        QDir(documents()).removeRecursively();
        QVERIFY(QDir().mkpath(documents()));
    }

    // Paths below the models folder before the sweep, and what of the documents folder is left after it.
    void sweepRemovesOnlyWhatDownloadsLeft_data()
    {
        QTest::addColumn<QStringList>("files");   // files written (a trailing "/" makes an empty folder)
        QTest::addColumn<QStringList>("left");    // the tree below Documents afterwards

        const QString models = QStringLiteral("huggingface/models/ggerganov/whisper.cpp");
        const QStringList chain{QStringLiteral("huggingface"), QStringLiteral("huggingface/models"),
                                QStringLiteral("huggingface/models/ggerganov"), models};
        const QString tiny = models + QStringLiteral("/openai_whisper-tiny");
        const QString base = models + QStringLiteral("/openai_whisper-base");

        QTest::newRow("a killed download: its partial file and every folder it made")
            << QStringList{base + QStringLiteral("/.ggml-base.bin.Ab12Cd")} << QStringList{};
        QTest::newRow("a download killed before its first byte: the empty folders")
            << QStringList{base + u'/'} << QStringList{};
        QTest::newRow("a complete model keeps its folder; its partial goes")
            << QStringList{tiny + QStringLiteral("/ggml-tiny.bin"), tiny + QStringLiteral("/.ggml-tiny.bin.Zz9Yy8")}
            << chain + QStringList{tiny, tiny + QStringLiteral("/ggml-tiny.bin")};
        QTest::newRow("a complete model beside another model's partial")
            << QStringList{tiny + QStringLiteral("/ggml-tiny.bin"), base + QStringLiteral("/.ggml-base.bin.Qq1Ww2")}
            << chain + QStringList{tiny, tiny + QStringLiteral("/ggml-tiny.bin")};
        QTest::newRow("a file that is no download's stays, with its folders")
            << QStringList{base + QStringLiteral("/notes.txt"), base + QStringLiteral("/.ggml-base.bin.Ee3Rr4")}
            << chain + QStringList{base, base + QStringLiteral("/notes.txt")};
        // A partial file is matched against the model of the folder it lies in. The tiny model's
        // partial inside the base folder therefore stays, and keeps the base folder and its
        // parents.
        QTest::newRow("another model's partial name is not this model's")
            << QStringList{base + QStringLiteral("/.ggml-tiny.bin.Tt5Yy6")}
            << chain + QStringList{base, base + QStringLiteral("/.ggml-tiny.bin.Tt5Yy6")};
        QTest::newRow("a folder outside the catalogue is not ours")
            << QStringList{models + QStringLiteral("/my-model/")} << chain + QStringList{models + QStringLiteral("/my-model")};
        // Empty folders are removed from the model folder upwards until one still holds something:
        // whisper.cpp, ggerganov and models go, while huggingface stays because of datasets.
        QTest::newRow("the hub folder holding something else stays")
            << QStringList{base + u'/', QStringLiteral("huggingface/datasets/set.json")}
            << QStringList{QStringLiteral("huggingface"), QStringLiteral("huggingface/datasets"),
                           QStringLiteral("huggingface/datasets/set.json")};
    }
    void sweepRemovesOnlyWhatDownloadsLeft()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, left);
        for (const QString &file : files) {
            const QString path = QDir(documents()).filePath(file);
            if (file.endsWith(u'/'))
                QVERIFY(QDir().mkpath(path));
            else
                write(path);
        }
        const QByteArray modelBytes = "lmgg-model";
        SpeechModelFiles::sweepDownloadLeftovers();
        QCOMPARE(tree(), left);
        QVERIFY(QFileInfo(documents()).isDir()); // never above the models' own folders
        for (const QString &entry : left) {
            // Only finished models end in ".bin"; a partial name has a further suffix after it.
            // Reading the bytes back shows that the kept model was not emptied or rewritten.
            if (entry.endsWith(QLatin1String(".bin"))) {
                QFile kept(QDir(documents()).filePath(entry));
                QVERIFY(kept.open(QIODevice::ReadOnly));
                QCOMPARE(kept.readAll(), modelBytes);
            }
        }
    }

    // After a failed or cancelled download only that model's leftovers go.
    void failedDownloadRemovesOnlyItsOwn()
    {
        const QString base = SpeechModelFiles::modelFolder(QStringLiteral("openai_whisper-base"));
        const QString small = SpeechModelFiles::modelFolder(QStringLiteral("openai_whisper-small"));
        QVERIFY(QDir().mkpath(base));
        write(small + QStringLiteral("/.ggml-small.bin.Kk7Ll8"));
        SpeechModelFiles::removeDownloadLeftovers(QStringLiteral("openai_whisper-base"));
        // The base folder was created empty, as by a download stopped before its first byte, and
        // goes even though no partial file was in it.
        QVERIFY(!QFileInfo::exists(base));
        QVERIFY(QFileInfo::exists(small + QStringLiteral("/.ggml-small.bin.Kk7Ll8")));
        SpeechModelFiles::removeDownloadLeftovers(QStringLiteral("openai_whisper-small"));
        // With the last model folder gone, the shared parents are empty and go as well, up to but
        // not including Documents.
        QCOMPARE(tree(), QStringList{});
        // ids that are no catalogue entry, or no single folder name, touch nothing
        write(documents() + QStringLiteral("/keep.txt"));
        // Joined to the models folder, ".." and "../.." would name its parents and an empty id the
        // folder itself, so such ids must be refused before anything is removed.
        for (const QString &id : {QStringLiteral(".."), QStringLiteral(""), QStringLiteral("../.."), QStringLiteral("unknown")})
            SpeechModelFiles::removeDownloadLeftovers(id);
        QCOMPARE(tree(), QStringList{QStringLiteral("keep.txt")});
    }
};

QTEST_GUILESS_MAIN(TestSpeechModelFiles)
#include "tst_speechmodelfiles.moc"
