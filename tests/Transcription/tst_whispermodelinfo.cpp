/*
 * Checks the speech model catalogue and the file paths derived from its ids, without loading a
 * model or using the network. The data-driven tests pair a function with a `_data` one, whose rows
 * Qt Test feeds through it one at a time. The catalogue tests only read `WhisperModelInfo`; the
 * last test also changes the process environment and writes to a temporary home. Ids are the link
 * between the two halves: each one listed by the catalogue must also be known to
 * `SpeechModelFiles`.
 */
#include "SpeechModelFiles.h"
#include "WhisperModelInfo.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestWhisperModelInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, so that paths taken from `QStandardPaths` lead to its test
    // locations, not to the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void catalogue()
    {
        const auto &models = WhisperModelInfo::availableModels();
        QCOMPARE(models.size(), 5);
        QStringList ids;
        for (const auto &m : models)
            ids << m.id;
        // The list comparison is ordered: moving an entry in the catalogue fails here just as
        // adding or renaming one does.
        QCOMPARE(ids, (QStringList{"openai_whisper-tiny", "openai_whisper-base", "openai_whisper-small",
                                   "distil-whisper_distil-large-v3_turbo", "openai_whisper-large-v3_turbo"}));
        QCOMPARE(WhisperModelInfo::defaultModelId, QStringLiteral("openai_whisper-base"));
        int englishOnly = 0;
        for (const auto &m : models) {
            if (m.languageSupport == WhisperModelInfo::LanguageSupport::EnglishOnly) {
                ++englishOnly;
                QCOMPARE(m.subtitle, QStringLiteral("English only"));
                QCOMPARE(WhisperModelInfo::rawValue(m.languageSupport), QStringLiteral("English only"));
            }
        }
        // Without this count the loop would also pass if no model were marked English only.
        QCOMPARE(englishOnly, 1);
    }

    // The size shown before a download is the model file's: the byte counts of the published ggml
    // files (16-bit weights), and the text in decimal units, rounded as a user reads a file manager.
    void sizesAreThoseOfTheFiles_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ggml-tiny.bin") << "openai_whisper-tiny" << qint64(77'691'713) << "~78 MB";
        QTest::newRow("ggml-base.bin") << "openai_whisper-base" << qint64(147'951'465) << "~148 MB";
        QTest::newRow("ggml-small.bin") << "openai_whisper-small" << qint64(487'601'967) << "~488 MB";
        // Decimal units: 1'519'521'155 / 10^9 is 1.52, shown as 1.5; in binary units it would be
        // about 1.4.
        QTest::newRow("ggml-distil-large-v3.bin") << "distil-whisper_distil-large-v3_turbo" << qint64(1'519'521'155) << "~1.5 GB";
        QTest::newRow("ggml-large-v3-turbo.bin") << "openai_whisper-large-v3_turbo" << qint64(1'624'555'275) << "~1.6 GB";
    }
    void sizesAreThoseOfTheFiles()
    {
        QFETCH(QString, id);
        QFETCH(qint64, bytes);
        QFETCH(QString, shown);
        const auto model = WhisperModelInfo::model(id);
        // A failed check returns from the function, so the dereferences below need a found model.
        QVERIFY(model);
        QCOMPARE(model->sizeBytes, bytes);
        QCOMPARE(model->sizeDescription, shown);
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("small") << "openai_whisper-small" << "Small";
        QTest::newRow("default") << WhisperModelInfo::defaultModelId << "Base";
        QTest::newRow("largest") << "openai_whisper-large-v3_turbo" << "Large V3 Turbo";
        // An empty name stands for "not found": ids match whole and case-sensitively, with no
        // fallback to the default model.
        QTest::newRow("capitals") << "OPENAI_WHISPER-SMALL" << "";
        QTest::newRow("shortened") << "openai_whisper-sma" << "";
        QTest::newRow("empty") << "" << "";
    }
    void lookup()
    {
        QFETCH(QString, id);
        QFETCH(QString, displayName);
        const auto found = WhisperModelInfo::model(id);
        QCOMPARE(found ? found->displayName : QString(), displayName);
    }

    // Every catalogue id maps to a ggml file; a model counts as downloaded once that file is in its folder.
    void modelFiles()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Must come before the first path is asked for. The variables stay set after this function
        // ends.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        for (const auto &m : WhisperModelInfo::availableModels()) {
            QVERIFY2(SpeechModelFiles::modelFileName(m.id).endsWith(".bin"), qPrintable(m.id));
            QVERIFY(SpeechModelFiles::downloadUrl(m.id).toString().contains("/resolve/main/"));
        }
        const QString id = QStringLiteral("openai_whisper-tiny");
        // Proves the redirection took effect before anything is created on disk.
        QVERIFY(SpeechModelFiles::modelFilePath(id).startsWith(home.path()));
        QVERIFY(!SpeechModelFiles::isDownloaded(id));
        QVERIFY(QDir().mkpath(SpeechModelFiles::modelFolder(id)));
        // The folder alone is not enough.
        QVERIFY(!SpeechModelFiles::isDownloaded(id));
        QFile file(SpeechModelFiles::modelFilePath(id));
        // Opening for writing creates the file; it stays at zero bytes, so presence decides, not
        // size.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(SpeechModelFiles::isDownloaded(id));
        // An id outside the catalogue gives an empty string, not a path built from its text.
        QCOMPARE(SpeechModelFiles::modelFilePath(QStringLiteral("unknown")), QString());
        QCOMPARE(SpeechModelFiles::modelFolder(QStringLiteral("../escape")), QString());
        QCOMPARE(SpeechModelFiles::downloadUrl(id).toString(),
                 QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"));
    }
};

QTEST_GUILESS_MAIN(TestWhisperModelInfo)
#include "tst_whispermodelinfo.moc"
