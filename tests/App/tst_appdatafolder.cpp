#include "AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TstAppDataFolder : public QObject
{
    Q_OBJECT

private:
    static void writeFile(const QString &path, int bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void folderIsUnderTheDataLocationAndCreatesNothing()
    {
        const QString first = AppDataFolder::quilmApplicationSupport();
        QCOMPARE(first, QDir(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).first()).filePath(QStringLiteral("Quilm")));
        QCOMPARE(AppDataFolder::quilmApplicationSupport(), first);
        QDir(first).removeRecursively();
        (void)AppDataFolder::quilmApplicationSupport();
        QVERIFY(!QFileInfo::exists(first));
    }

    void sizeCountsVisibleFilesOnly()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("visible.bin")), 20);
        writeFile(dir.filePath(QStringLiteral(".hidden.bin")), 10);
        writeFile(dir.filePath(QStringLiteral("sub/inner.bin")), 5);
        writeFile(dir.filePath(QStringLiteral(".cache/huge.bin")), 4096);
        QCOMPARE(AppDataFolder::directorySize(dir.path()), qint64(25));
    }

    void emptyAndMissingFoldersMeasureZero()
    {
        QTemporaryDir dir;
        QCOMPARE(AppDataFolder::directorySize(dir.path()), qint64(0));
        QCOMPARE(AppDataFolder::directorySize(dir.filePath(QStringLiteral("missing"))), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TstAppDataFolder)
#include "tst_appdatafolder.moc"
