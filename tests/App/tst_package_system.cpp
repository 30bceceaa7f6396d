// The Debian package installed into the machine's own system with apt, as a user installs it: only
// on a throw-away machine (root, and CI or QUILM_THROWAWAY_MACHINE set), elsewhere the test reports
// itself skipped (exit code 77, which ctest shows as "Skipped", never as passed). The package that
// tst_package made is installed, its dependencies resolve as on a clean Debian; quilm started with
// the menu entry's Exec command (the build folder hidden) becomes ready to record and starts its
// language-model server from /usr/lib/quilm; installing it again (an upgrade) and removing it leave
// the user's data as it was, and after the removal nothing of the package is left. While it runs,
// every shared object in its memory comes from a package its dependencies pull in.
#include "AppDriver.h"
#include "InstalledApp.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int skippedExitCode = 77;
const QString desktopFile = QStringLiteral("/usr/share/applications/com.quilm.app.desktop");

QProcessEnvironment aptEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return environment;
}

bool installed()
{
    QByteArray out;
    return TestSupport::run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("quilm")}, &out) == 0
        && out.contains("install ok installed");
}

/** Every file below @p folder with a digest of its bytes. */
QStringList fingerprint(const QString &folder)
{
    QStringList prints;
    for (const QString &relative : InstalledApp::filesBelow(folder)) {
        QFile file(QDir(folder).filePath(relative));
        if (file.open(QIODevice::ReadOnly))
            prints << relative + QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        else
            prints << relative + QStringLiteral(" unreadable");
    }
    return prints;
}

} // namespace

class TstPackageSystem : public QObject
{
    Q_OBJECT

    QString m_deb;
    QStringList m_packagePaths;

private Q_SLOTS:
    void initTestCase()
    {
        const QStringList debs = QDir(QStringLiteral(QUILM_BINARY_DIR "/package-test")).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QVERIFY2(debs.size() == 1, "no package from tst_package in <build>/package-test");
        m_deb = QStringLiteral(QUILM_BINARY_DIR "/package-test/") + debs.first();
        // Never replace a Quilm the machine had before.
        QVERIFY2(!installed(), "quilm is installed on this machine already");
        QByteArray out;
        QCOMPARE(TestSupport::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--fsys-tarfile"), m_deb}, &out), 0);
        QTemporaryDir list;
        QFile tar(list.filePath(QStringLiteral("data.tar")));
        QVERIFY(tar.open(QIODevice::WriteOnly) && tar.write(out) == out.size());
        tar.close();
        QCOMPARE(TestSupport::run(QStringLiteral("tar"), {QStringLiteral("-tf"), tar.fileName()}, &out), 0);
        for (const QString &entry : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            m_packagePaths << QDir::cleanPath(entry.mid(1));  // "./usr/bin/quilm" -> "/usr/bin/quilm"
        QVERIFY(m_packagePaths.contains(QStringLiteral("/usr/lib/quilm/llama-server")));
    }

    void dependenciesResolveOnACleanSystem()
    {
        // apt's plan for a machine on which nothing is installed yet: every dependency is found in
        // the archive the machine knows (downloads nothing).
        QTemporaryDir dir;
        QFile empty(dir.filePath(QStringLiteral("status")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QByteArray out;
        const int code = TestSupport::run(aptEnvironment(), QStringLiteral("apt-get"),
                                          {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("Dir::State::status=") + empty.fileName(),
                                           QStringLiteral("install"), m_deb},
                                          &out, 600000);
        QVERIFY2(code == 0 && out.contains("Inst quilm "), out.right(4000).constData());
    }

    void installStartUpgradeRemove()
    {
        // Everything it needs is on this machine already (the set-up installed it): apt fetches
        // nothing from the network.
        QByteArray out;
        QVERIFY2(TestSupport::run(aptEnvironment(), QStringLiteral("apt-get"),
                                  {QStringLiteral("-s"), QStringLiteral("install"), QStringLiteral("--no-install-recommends"), m_deb}, &out, 600000)
                         == 0
                     && out.contains("\n0 upgraded, 1 newly installed, 0 to remove"),
                 out.right(4000).constData());
        QVERIFY2(TestSupport::run(aptEnvironment(), QStringLiteral("apt-get"),
                                  {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("--no-install-recommends"), m_deb}, &out, 600000)
                     == 0,
                 out.right(4000).constData());
        QVERIFY(installed());

        // Started as the desktop's menu starts it: the Exec command, the program found on PATH.
        const QStringList exec = InstalledApp::desktopEntry(desktopFile, QStringLiteral("Exec")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY(!exec.isEmpty());
        QStringList command{QStandardPaths::findExecutable(exec.first())};
        QCOMPARE(command.first(), QStringLiteral("/usr/bin/quilm"));
        for (const QString &argument : exec.mid(1))
            if (!argument.startsWith(QLatin1Char('%')))
                command << argument;
        AppDriver app;
        QVERIFY(InstalledApp::prepareHome(app));
        InstalledApp::runWithBuildHidden(app, command);
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY(InstalledApp::buildHiddenFrom(app.process().processId()));
        // The voice-activity model and sqlite-vec from the installation, with the build out of sight.
        QTRY_VERIFY2_WITH_TIMEOUT(InstalledApp::loadedShippedFiles(app), app.output().right(4000).constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("LlamaServer: Ready"), app.output().right(4000).constData(), 180000);
        QCOMPARE(InstalledApp::serverExecutable(app), QStringLiteral("/usr/lib/quilm/llama-server"));
        // Every shared object quilm and its server loaded comes from quilm itself or from a package
        // its dependencies pull in (or an optional one).
        QVERIFY(TestSupport::run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Pre-Depends}, ${Depends}"), QStringLiteral("quilm")}, &out) == 0);
        QSet<QString> allowed = InstalledApp::dependencyClosure(QString::fromUtf8(out));
        allowed += InstalledApp::dependencyClosure(InstalledApp::optionalPackages().join(QStringLiteral(", ")));
        allowed << QStringLiteral("quilm");
        const qint64 server = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("llama-server.pid")))[QStringLiteral("pid")].toInteger();
        for (const qint64 pid : {app.process().processId(), server}) {
            QVERIFY(InstalledApp::mappedSharedObjects(pid).size() > 3);
            const QStringList outside = InstalledApp::sharedObjectsOutside(pid, allowed);
            QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char('\n'))));
        }
        const WId window = app.waitForWindow();
        QVERIFY(window);
        QCOMPARE(InstalledApp::windowClass(window), InstalledApp::desktopEntry(desktopFile, QStringLiteral("StartupWMClass")));
        QVERIFY(app.screenshot(QStringLiteral("package-installed-ready.png")));
        QCOMPARE(app.stop(30000), 0);

        // The user's data (settings, models, logs) as the application left it.
        const QStringList userData = fingerprint(app.homeFolder());
        QVERIFY2(std::any_of(userData.cbegin(), userData.cend(),
                             [](const QString &file) { return file.startsWith(QLatin1String("config/Quilm/settings.json ")); }),
                 qPrintable(userData.join(QLatin1Char('\n'))));

        // Installed again over itself, as an upgrade replaces the files, then removed with its
        // configuration: the user's data is untouched.
        QVERIFY2(TestSupport::run(aptEnvironment(), QStringLiteral("apt-get"),
                                  {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("--no-install-recommends"), QStringLiteral("--reinstall"), m_deb},
                                  &out, 600000)
                     == 0,
                 out.right(4000).constData());
        QCOMPARE(fingerprint(app.homeFolder()), userData);
        QVERIFY2(TestSupport::run(aptEnvironment(), QStringLiteral("apt-get"), {QStringLiteral("purge"), QStringLiteral("-y"), QStringLiteral("quilm")}, &out, 600000) == 0,
                 out.right(4000).constData());
        QVERIFY(!installed());
        QCOMPARE(fingerprint(app.homeFolder()), userData);

        // Nothing of the package is left: its files, and the folders that were its own.
        for (const QString &path : m_packagePaths) {
            const QFileInfo left(path);
            if (left.isDir() && !left.isSymLink())
                QVERIFY2(!path.contains(QLatin1String("quilm")) || !left.exists(), qPrintable(path));
            else
                QVERIFY2(!left.exists() && !left.isSymLink(), qPrintable(path));
        }
        for (const char *folder : {"/usr/lib/quilm", "/usr/share/quilm", "/usr/share/doc/quilm"})
            QVERIFY2(!QFileInfo::exists(QString::fromLatin1(folder)), folder);
    }

    void cleanupTestCase()
    {
        // A failed check leaves no package behind.
        if (installed())
            TestSupport::run(aptEnvironment(), QStringLiteral("apt-get"), {QStringLiteral("purge"), QStringLiteral("-y"), QStringLiteral("quilm")}, nullptr, 600000);
    }
};

int main(int argc, char *argv[])
{
    const QByteArray ci = qgetenv("CI");
    const bool throwAway = !qEnvironmentVariableIsEmpty("QUILM_THROWAWAY_MACHINE") || (!ci.isEmpty() && ci != "false" && ci != "0");
    if (::geteuid() != 0 || !throwAway) {
        std::fprintf(stderr, "Skipped: installs into the system; runs only as root on a throw-away machine "
                             "(CI or QUILM_THROWAWAY_MACHINE set)\n");
        return skippedExitCode;
    }
    QGuiApplication app(argc, argv);
    TstPackageSystem test;
    return TestSupport::testEnded(QTest::qExec(&test, argc, argv));
}

#include "tst_package_system.moc"
