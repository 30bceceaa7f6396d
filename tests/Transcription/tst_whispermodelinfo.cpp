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
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void catalogue()
    {
        const auto &models = WhisperModelInfo::availableModels();
        QCOMPARE(models.size(), 5);
        QStringList ids;
        for (const auto &m : models)
            ids << m.id;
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
        QCOMPARE(englishOnly, 1);
    }

    // The size shown before a download is the model file's (the smallest, tiny's ggml file, has
    // 74 MiB), in decimal units: the bytes and the text tell the same size.
    void sizesAreThoseOfTheFiles()
    {
        for (const auto &m : WhisperModelInfo::availableModels()) {
            QVERIFY2(m.sizeBytes >= 74LL * 1024 * 1024, qPrintable(m.id));
            const QString shown = m.sizeBytes >= 1'000'000'000 ? QString::number(double(m.sizeBytes) / 1e9, 'f', 1) + QStringLiteral(" GB")
                                                               : QString::number(qRound64(double(m.sizeBytes) / 1e6)) + QStringLiteral(" MB");
            QCOMPARE(m.sizeDescription, QStringLiteral("~") + shown);
        }
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("small") << "openai_whisper-small" << "Small";
        QTest::newRow("default") << WhisperModelInfo::defaultModelId << "Base";
        QTest::newRow("largest") << "openai_whisper-large-v3_turbo" << "Large V3 Turbo";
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
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        for (const auto &m : WhisperModelInfo::availableModels()) {
            QVERIFY2(SpeechModelFiles::modelFileName(m.id).endsWith(".bin"), qPrintable(m.id));
            QVERIFY(SpeechModelFiles::downloadUrl(m.id).toString().contains("/resolve/main/"));
        }
        const QString id = QStringLiteral("openai_whisper-tiny");
        QVERIFY(SpeechModelFiles::modelFilePath(id).startsWith(home.path()));
        QVERIFY(!SpeechModelFiles::isDownloaded(id));
        QVERIFY(QDir().mkpath(SpeechModelFiles::modelFolder(id)));
        QVERIFY(!SpeechModelFiles::isDownloaded(id));
        QFile file(SpeechModelFiles::modelFilePath(id));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(SpeechModelFiles::isDownloaded(id));
        QCOMPARE(SpeechModelFiles::modelFilePath(QStringLiteral("unknown")), QString());
        QCOMPARE(SpeechModelFiles::modelFolder(QStringLiteral("../escape")), QString());
        QCOMPARE(SpeechModelFiles::downloadUrl(id).toString(),
                 QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"));
    }
};

QTEST_GUILESS_MAIN(TestWhisperModelInfo)
#include "tst_whispermodelinfo.moc"
