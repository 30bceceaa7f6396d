/*
 * Installs the process-wide Qt message handler on a temporary folder, logs through it and reads
 * the log file back to check which lines are kept, how they are escaped, when the file is rotated
 * and what becomes of a link in its place. The handler and its log are shared state: initTestCase
 * sets them up first, and the tests then look for text of their own among the lines already there.
 * Qt Test runs the slots in the order they are declared, so the tests that read ordinary lines
 * come before the one that rotates the file.
 */
#include "AppLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

class TestAppLogger : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Reads only the current file, not a rotated one. A log that can't be opened gives an empty
    // string, which would satisfy a check that some text is absent, so such checks need one for
    // present text beside them.
    QString logText() const
    {
        QFile f(AppLogger::logFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        // Paths that come from QStandardPaths now point to Qt's test locations, not the user's own
        // folders.
        QStandardPaths::setTestModeEnabled(true);
        AppLogger::installMessageHandler(m_dir.filePath("logs"));
        QCOMPARE(AppLogger::logFilePath(), m_dir.filePath("logs/quilm.log"));
    }
    // Back to Qt's default handler before m_dir is destroyed and its folder removed.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void persistedLevels()
    {
        // This line and the next must stay out of the file, while qCInfo and notice get through.
        qCDebug(AppLogger::audio) << "chatty detail";
        AppLogger::transcriptionInfo("info detail");
        qCInfo(AppLogger::general).noquote() << "progress line";
        AppLogger::audioError("device lost");
        AppLogger::fault("store corrupted");
        AppLogger::notice("hello");
        const QString text = logText();
        QVERIFY(!text.contains("chatty detail"));
        QVERIFY(!text.contains("info detail"));
        QVERIFY(text.contains("[General] info: progress line"));
        QVERIFY(text.contains("[Audio] error: ❌ device lost"));
        QVERIFY(text.contains("[General] fault: 🔥 FAULT: store corrupted"));
        QVERIFY(text.contains("[General] info: 📢 hello"));
    }

    void repeatedWarningsAreSummarised()
    {
        {
            // With a limit of 3, rows 1 to 3 are written and the other 997 only counted.
            WarningSummary summary(AppLogger::general(), QStringLiteral("Unreadable rows"), 3);
            for (int i = 1; i <= 1000; ++i)
                summary.warn(QStringLiteral("row %1 unreadable").arg(i));
            QCOMPARE(summary.count(), 1000);
        } // the summary line comes when it goes out of scope
        {
            // One warning is below the limit, so no summary line may follow.
            WarningSummary few(AppLogger::general(), QStringLiteral("Few rows"), 3);
            few.warn(QStringLiteral("only row unreadable"));
        }
        const QString text = logText();
        QVERIFY(text.contains(QStringLiteral("row 3 unreadable")));
        QVERIFY(!text.contains(QStringLiteral("row 4 unreadable")));
        QVERIFY(!text.contains(QStringLiteral("row 1000 unreadable")));
        QCOMPARE(text.count(QStringLiteral("Unreadable rows: 997 more like this not logged (1000 in all)")), 1);
        QVERIFY(text.contains(QStringLiteral("only row unreadable")));
        QVERIFY(!text.contains(QStringLiteral("Few rows:")));
    }

    void controlCharactersCannotForgeLines_data()
    {
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<QString>("written");
        QTest::newRow("newline") << QStringLiteral("rec_1_AAAAAAAA\n2026-01-01 [General] fault: forged")
                                 << QStringLiteral("rec_1_AAAAAAAA\\n2026-01-01 [General] fault: forged");
        QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
        // Controls without a short form such as \n become their hex code in braces.
        QTest::newRow("escape sequence") << QStringLiteral("x\x1b[2Jy") << QStringLiteral("x\\u{1b}[2Jy");
        QTest::newRow("line separator") << QStringLiteral("x\u2028y") << QStringLiteral("x\\u{2028}y");
        QTest::newRow("plain text untouched") << QStringLiteral("rec_1_AAAAAAAA ünïcode") << QStringLiteral("rec_1_AAAAAAAA ünïcode");
    }
    void controlCharactersCannotForgeLines()
    {
        QFETCH(QString, hostile);
        QFETCH(QString, written);
        QCOMPARE(AppLogger::escaped(hostile), written);
        // The row's tag makes the marker unique, since earlier rows wrote to the same log.
        const QString marker = QStringLiteral("Recording deleted (%1): ").arg(QString::fromLatin1(QTest::currentDataTag()));
        qCInfo(AppLogger::general).noquote() << marker + hostile;
        // An unescaped newline would split the entry here, and the line found would no longer end
        // with the expected text.
        const QStringList lines = logText().split(u'\n');
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(marker); });
        QVERIFY(line != lines.cend());
        QVERIFY2(line->endsWith(marker + written), qPrintable(*line));
    }

    void categoriesAreSharedAcrossThreads()
    {
        const QLoggingCategory *seen[2] = {};
        std::unique_ptr<QThread> a(QThread::create([&] { seen[0] = &AppLogger::permissions(); }));
        std::unique_ptr<QThread> b(QThread::create([&] { seen[1] = &AppLogger::permissions(); }));
        a->start();
        b->start();
        // Both threads must have ended before seen is read; each writes only its own element.
        QVERIFY(a->wait(5000) && b->wait(5000));
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(QByteArray(seen[0]->categoryName()), QByteArray("com.quilm.app.Permissions"));
    }

    void rotatesLargeLogs()
    {
        // 5300 lines of 1000 characters make 5,300,000 bytes, just over the 5,242,880 of 5 MiB
        // even without prefixes.
        const QString line(1000, QLatin1Char('x'));
        // Keep the 5 MiB off the test output: the handler writes every line to stderr too.
        std::fflush(stderr);
        const int savedStderr = dup(STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        for (int i = 0; i < 5300; ++i)
            qCInfo(AppLogger::ui).noquote() << line;
        // Flushed while stderr still leads to /dev/null, or buffered lines would reach the real
        // output.
        std::fflush(stderr);
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
        close(devNull);
        QVERIFY(QFile::exists(m_dir.filePath("logs/quilm.log.1")));
        QVERIFY(QFile(AppLogger::logFilePath()).size() < 5 * 1024 * 1024);
        qCInfo(AppLogger::ui) << "after rotation";
        QVERIFY(logText().contains("after rotation"));
    }

    // A link in the log's place (left by someone who wants us to append to a file of theirs) is
    // never followed: its target stays as it was and a fresh log, ours alone, says what happened.
    void aLinkInTheLogsPlaceIsNotFollowed()
    {
        QTemporaryDir other;
        const QString target = other.filePath(QStringLiteral("someone-elses.txt"));
        QFile outside(target);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("untouched\n");
        outside.close();
        QVERIFY(QDir().mkpath(other.filePath(QStringLiteral("logs"))));
        const QString log = other.filePath(QStringLiteral("logs/quilm.log"));
        QVERIFY(QFile::link(target, log));

        AppLogger::installMessageHandler(other.filePath(QStringLiteral("logs")));
        qCInfo(AppLogger::general).noquote() << "after the link";
        // Read before the handler moves back, because logFilePath() follows the installed folder.
        const QString text = logText();
        // Restored ahead of the checks: a failed one returns at once and would leave later tests
        // logging into a removed folder.
        AppLogger::installMessageHandler(m_dir.filePath("logs"));

        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), QByteArray("untouched\n"));
        // isFile() follows links, so it could not tell a link from a real file by itself.
        QVERIFY(!QFileInfo(log).isSymLink());
        QVERIFY(QFileInfo(log).isFile());
        // No group or other bit may be left; the owner's bits are not compared.
        QCOMPARE(QFileInfo(log).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY2(text.contains("after the link"), qPrintable(text));
        QVERIFY2(text.contains("The log file was a link to another file"), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_applogger.moc"
