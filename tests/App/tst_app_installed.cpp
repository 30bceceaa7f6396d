// Quilm installed as the package installs it (`cmake --install --strip` into a staging folder with
// DESTDIR and the prefix /usr) and started from there in the headless session with the tiny models,
// while the build folder, the sources and the third-party cache are out of its sight: every file it
// ships lands in its own folder, none holds a build path, and the installed quilm becomes ready to
// record and starts its language-model server from the installed private folder.
#include "AppDriver.h"
#include "InstalledApp.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TstAppInstalled : public QObject
{
    Q_OBJECT

    QTemporaryDir m_stage;  // under the temporary folder, outside the build folder that gets hidden
    QString m_prefix;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_stage.isValid());
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xprop")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("unshare")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), m_stage.path());
        QByteArray out;
        QCOMPARE_EQ(TestSupport::run(environment, QStringLiteral(QUILM_CMAKE_COMMAND),
                                     {QStringLiteral("--install"), QStringLiteral(QUILM_BINARY_DIR), QStringLiteral("--prefix"),
                                      QStringLiteral("/usr"), QStringLiteral("--strip")},
                                     &out, 300000),
                    0);
        m_prefix = m_stage.filePath(QStringLiteral("usr"));
    }

    void shipsEachFileInItsFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("the application, on PATH") << QStringLiteral("bin/quilm") << true;
        QTest::newRow("language-model server, private") << QStringLiteral("lib/quilm/llama-server") << true;
        QTest::newRow("sqlite-vec, private") << QStringLiteral("lib/quilm/vec0.so") << false;
        QTest::newRow("voice-activity model") << QStringLiteral("share/quilm/models/ggml-silero-v5.bin") << false;
        QTest::newRow("menu entry") << QStringLiteral("share/applications/com.quilm.app.desktop") << false;
        QTest::newRow("AppStream metadata") << QStringLiteral("share/metainfo/com.quilm.app.metainfo.xml") << false;
        QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/com.quilm.app.svg") << false;
        QTest::newRow("copyright") << QStringLiteral("share/doc/quilm/copyright") << false;
        QTest::newRow("changelog") << QStringLiteral("share/doc/quilm/changelog.gz") << false;
        QTest::newRow("manual page") << QStringLiteral("share/man/man1/quilm.1.gz") << false;
        QTest::newRow("manual page, Russian") << QStringLiteral("share/man/ru/man1/quilm.1.gz") << false;
    }
    void shipsEachFileInItsFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(QDir(m_prefix).filePath(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QCOMPARE(file.isExecutable(), executable);
        QVERIFY(file.permissions().testFlag(QFileDevice::ReadOther));
    }

    void iconsAtEveryUsualSize()
    {
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const QString path = QDir(m_prefix).filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/com.quilm.app.png").arg(size));
            const QImage icon(path);
            QVERIFY2(!icon.isNull(), qPrintable(path));
            QCOMPARE(icon.size(), QSize(size, size));
        }
    }

    void nothingOutsideItsFolders()
    {
        const QStringList allowed{QStringLiteral("usr/bin/quilm"), QStringLiteral("usr/lib/quilm/"), QStringLiteral("usr/share/quilm/"),
                                  QStringLiteral("usr/share/applications/com.quilm.app.desktop"),
                                  QStringLiteral("usr/share/metainfo/com.quilm.app.metainfo.xml"), QStringLiteral("usr/share/icons/hicolor/"),
                                  QStringLiteral("usr/share/doc/quilm/"), QStringLiteral("usr/share/man/man1/quilm.1.gz"),
                                  QStringLiteral("usr/share/man/ru/man1/quilm.1.gz")};
        const QStringList files = InstalledApp::filesBelow(m_stage.path());
        QVERIFY(!files.isEmpty());
        for (const QString &file : files) {
            const bool inside = std::any_of(allowed.cbegin(), allowed.cend(), [&file](const QString &a) {
                return a.endsWith(QLatin1Char('/')) ? file.startsWith(a) : file == a;
            });
            QVERIFY2(inside, qPrintable(file));
            if (file.startsWith(QLatin1String("usr/share/icons/")))
                QVERIFY2(QFileInfo(file).fileName().startsWith(QLatin1String("com.quilm.app.")), qPrintable(file));
        }
    }

    void noBuildPathInAnyFile()
    {
        const QStringList found = InstalledApp::filesHoldingBuildPaths(m_stage.path());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void startsFromTheInstallation()
    {
        AppDriver app;
        QVERIFY(InstalledApp::prepareHome(app));
        InstalledApp::runWithBuildHidden(app, {QDir(m_prefix).filePath(QStringLiteral("bin/quilm"))});
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY2(InstalledApp::buildHiddenFrom(app.process().processId()), "the build folder is in sight of the installed quilm");

        // The language-model server started from the installed private folder.
        // The voice-activity model and sqlite-vec from the installation, with the build out of sight.
        QTRY_VERIFY2_WITH_TIMEOUT(InstalledApp::loadedShippedFiles(app), app.output().right(4000).constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("LlamaServer: Ready"), app.output().right(4000).constData(), 180000);
        QCOMPARE(InstalledApp::serverExecutable(app), QDir(m_prefix).filePath(QStringLiteral("lib/quilm/llama-server")));

        // The desktop matches the window to the menu entry by its class.
        const WId window = app.waitForWindow();
        QVERIFY(window);
        const QString desktopFile = QDir(m_prefix).filePath(QStringLiteral("share/applications/com.quilm.app.desktop"));
        QCOMPARE(InstalledApp::windowClass(window), InstalledApp::desktopEntry(desktopFile, QStringLiteral("StartupWMClass")));
        QVERIFY(app.screenshot(QStringLiteral("installed-ready.png")));
        QCOMPARE(app.stop(30000), 0);
    }
};

QTEST_MAIN(TstAppInstalled)
#include "tst_app_installed.moc"
