/*
 * Checks where the application's data folder lies, how it is made private, how its size is
 * measured and which access problem is reported. The tests that touch the disk work in a
 * QTemporaryDir of their own, so no test depends on what another left there. Standard path test
 * mode is process-wide state: it is switched on before the first test, and the one test that needs
 * real locations switches it off and back on. Tests with a _data() function run once for each row
 * it adds.
 */
#include "AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TstAppDataFolder : public QObject
{
    Q_OBJECT

private:
    // Makes the parent folders first, so a test can name a nested path such as "sub/inner.bin" in
    // one call. The content is filler; only the byte count matters to the size test.
    static void writeFile(const QString &path, int bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void folderIsUnderTheDataLocationAndCreatesNothing_data()
    {
        QTest::addColumn<bool>("dataHomeSet");
        QTest::newRow("XDG_DATA_HOME set") << true;
        QTest::newRow("XDG_DATA_HOME unset: ~/.local/share") << false;
    }
    void folderIsUnderTheDataLocationAndCreatesNothing()
    {
        // Known folders through the environment a desktop session sets, not the function's own
        // expression: a wrong location (a config or cache folder, a missing "Quilm") fails here.
        QFETCH(bool, dataHomeSet);
        // A temporary home gives a known expected path and keeps the user's real folders out of
        // the test.
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        // qgetenv() returns an empty array both for an unset and for an empty variable, so whether
        // it was set is kept apart.
        const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        // In test mode QStandardPaths answers with its own test folders and ignores XDG_DATA_HOME,
        // so the mode must be off while the environment is being tested.
        QStandardPaths::setTestModeEnabled(false);
        qputenv("HOME", QFile::encodeName(home.path()));
        QString expected = home.filePath(QStringLiteral(".local/share/Quilm"));
        if (dataHomeSet) {
            qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
            expected = home.filePath(QStringLiteral("data/Quilm"));
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
        const QString first = AppDataFolder::quilmApplicationSupport();
        const QString second = AppDataFolder::quilmApplicationSupport();
        // Looked up while the temporary home still exists, after both calls had the chance to
        // create something.
        const bool created = QFileInfo::exists(first);
        // The environment is put back before the first check: a failing QCOMPARE returns at once
        // and would otherwise leave later tests with a HOME that has been deleted.
        qputenv("HOME", savedHome);
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        QStandardPaths::setTestModeEnabled(true);
        QCOMPARE(first, expected);
        QCOMPARE(second, first);
        QVERIFY(!created);
    }

    void privateFoldersAreMadeOrTightened_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: missing, with a missing parent
        QTest::newRow("missing") << -1;
        QTest::newRow("open to everybody") << 0755;
        QTest::newRow("group may enter") << 0750;
        QTest::newRow("already private") << 0700;
    }
    void privateFoldersAreMadeOrTightened()
    {
        QFETCH(int, existingMode);
        QTemporaryDir dir;
        // Two levels deep, so in the "missing" row neither "share" nor "Quilm" exists and
        // makePrivate() has to create both.
        const QString folder = dir.filePath(QStringLiteral("share/Quilm"));
        if (existingMode >= 0) {
            QVERIFY(QDir().mkpath(folder));
            // The mode is set explicitly because the one mkpath() gives depends on the umask of
            // the process.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(existingMode)), 0);
        }
        QVERIFY(AppDataFolder::makePrivate(folder));
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // The mask drops the file type bits but keeps set-id and sticky bits, so exactly 0700 must
        // remain: 0755 and 0750 lose bits, 0700 stays.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QFile file(dir.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!AppDataFolder::makePrivate(file.fileName())); // a file is no folder
    }

    void sizeCountsVisibleFilesOnly()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("visible.bin")), 20);
        writeFile(dir.filePath(QStringLiteral(".hidden.bin")), 10);
        writeFile(dir.filePath(QStringLiteral("sub/inner.bin")), 5);
        writeFile(dir.filePath(QStringLiteral(".cache/huge.bin")), 4096);
        // 20 + 5 = 25: the 10 hidden bytes are left out, and so are the 4096 bytes of a file whose
        // own name is visible but whose folder is hidden.
        QCOMPARE(AppDataFolder::directorySize(dir.path()), qint64(25));
    }

    // What start-up reports about the data folder: nothing for a usable or a not yet made folder,
    // the system's reason for a file in its place; the check leaves nothing behind.
    void accessProblemOfTheDataFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("usable folder") << QStringLiteral("folder") << QString();
        QTest::newRow("not made yet") << QStringLiteral("missing") << QString();
        QTest::newRow("a file in its place") << QStringLiteral("file") << QStringLiteral("Not a directory");
    }
    void accessProblemOfTheDataFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Quilm"));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("file"))
            writeFile(path, 10);
        QCOMPARE(AppDataFolder::accessProblem(path), problem);
        // A missing folder must still be missing after the check, and an existing entry must be
        // the only one; hidden entries are listed too, so a leftover probe file would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 kind == QLatin1String("missing") ? QStringList() : QStringList{QStringLiteral("Quilm")});
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void emptyAndMissingFoldersMeasureZero()
    {
        QTemporaryDir dir;
        QCOMPARE(AppDataFolder::directorySize(dir.path()), qint64(0));
        // Zero is also the answer for a path that does not exist, so a caller can measure the
        // folder before it is first made.
        QCOMPARE(AppDataFolder::directorySize(dir.filePath(QStringLiteral("missing"))), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TstAppDataFolder)
#include "tst_appdatafolder.moc"
