// The Debian package made from the build (CPack over the install rules, no rebuild): what it holds
// and where, its control fields with the dependencies dpkg-shlibdeps found, no build path in any
// file, lintian without errors, and a menu entry and AppStream metadata their validators accept.
// The package stays in <build>/package-test for the test that installs it with apt.
#include "InstalledApp.h"
#include "TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TstPackage : public QObject
{
    Q_OBJECT

    QString m_deb;
    QTemporaryDir m_unpacked;

    static QByteArray runOrFail(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
    {
        QByteArray out;
        const int code = TestSupport::run(program, arguments, &out, timeoutMs);
        if (code != 0)
            qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "exited with" << code << "\n" << out;
        return code == 0 ? out : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString folder = QStringLiteral(QUILM_BINARY_DIR "/package-test");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QByteArray out;
        QCOMPARE_EQ(TestSupport::run(QStringLiteral(QUILM_CPACK_COMMAND),
                                     {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                      QStringLiteral(QUILM_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), folder},
                                     &out, 900000),
                    0);
        const QStringList debs = QDir(folder).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs, QStringList{QStringLiteral("quilm_" QUILM_VERSION "_amd64.deb")});
        m_deb = QDir(folder).filePath(debs.first());
        qInfo().noquote() << "Package size:" << QFileInfo(m_deb).size() / 1024 << "KiB";
        QCOMPARE(TestSupport::run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_unpacked.path()}, &out), 0);
    }

    void controlFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("name") << QStringLiteral("Package") << QStringLiteral("^quilm$");
        QTest::newRow("version") << QStringLiteral("Version") << QStringLiteral("^" QUILM_VERSION "$");
        QTest::newRow("architecture") << QStringLiteral("Architecture") << QStringLiteral("^amd64$");
        // dpkg-shlibdeps' share: versioned libraries the programs link
        QTest::newRow("C library, found") << QStringLiteral("Depends") << QStringLiteral("(^|, )libc6 \\(>= [^)]+\\)");
        QTest::newRow("Qt Quick, found") << QStringLiteral("Depends") << QStringLiteral("(^|, )libqt6quick6 \\(>= [^)]+\\)");
        QTest::newRow("SQLite, found") << QStringLiteral("Depends") << QStringLiteral("(^|, )libsqlite3-0 \\(>= [^)]+\\)");
        // what quilm loads without linking it
        QTest::newRow("QML modules") << QStringLiteral("Depends") << QStringLiteral("(^|, )qml6-module-qtquick-controls(,|$)");
        QTest::newRow("section") << QStringLiteral("Section") << QStringLiteral("^sound$");
    }
    void controlFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, pattern);
        const QString value = QString::fromUtf8(runOrFail(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, field})).trimmed();
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(field + QStringLiteral(": ") + value));
    }

    void contents()
    {
        // Every entry: owned by root, under the package's own folders, no helper on PATH.
        const QStringList allowedFiles{QStringLiteral("./usr/bin/quilm"), QStringLiteral("./usr/share/applications/com.quilm.app.desktop"),
                                       QStringLiteral("./usr/share/metainfo/com.quilm.app.metainfo.xml"),
                                       QStringLiteral("./usr/share/man/man1/quilm.1.gz"), QStringLiteral("./usr/share/man/ru/man1/quilm.1.gz")};
        const QStringList allowedFolders{QStringLiteral("./usr/lib/quilm/"), QStringLiteral("./usr/share/quilm/"),
                                         QStringLiteral("./usr/share/icons/hicolor/"), QStringLiteral("./usr/share/doc/quilm/")};
        const QStringList sharedFolders{QStringLiteral("./"), QStringLiteral("./usr/"), QStringLiteral("./usr/bin/"), QStringLiteral("./usr/lib/"),
                                        QStringLiteral("./usr/share/"), QStringLiteral("./usr/share/applications/"),
                                        QStringLiteral("./usr/share/metainfo/"), QStringLiteral("./usr/share/icons/"),
                                        QStringLiteral("./usr/share/doc/"), QStringLiteral("./usr/share/man/"),
                                        QStringLiteral("./usr/share/man/man1/"), QStringLiteral("./usr/share/man/ru/"),
                                        QStringLiteral("./usr/share/man/ru/man1/")};
        const QStringList lines = QString::fromUtf8(runOrFail(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb})).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 10);
        QStringList files;
        for (const QString &line : lines) {
            // drwxr-xr-x root/root         0 2026-12-15 04:00 ./usr/bin/
            const QStringList fields = line.simplified().split(QLatin1Char(' '));
            QVERIFY2(fields.size() == 6, qPrintable(line));
            const QString mode = fields.at(0), path = fields.at(5);
            QCOMPARE(fields.at(1), QStringLiteral("root/root"));
            if (mode.startsWith(QLatin1Char('d'))) {
                QCOMPARE(mode, QStringLiteral("drwxr-xr-x"));
                const bool own = std::any_of(allowedFolders.cbegin(), allowedFolders.cend(), [&path](const QString &f) { return path.startsWith(f); });
                QVERIFY2(own || sharedFolders.contains(path), qPrintable(line));
                continue;
            }
            QVERIFY2(mode == QLatin1String("-rw-r--r--") || mode == QLatin1String("-rwxr-xr-x"), qPrintable(line));
            const bool own = allowedFiles.contains(path)
                || std::any_of(allowedFolders.cbegin(), allowedFolders.cend(), [&path](const QString &f) { return path.startsWith(f); });
            QVERIFY2(own, qPrintable(line));
            files << path;
        }
        for (const char *needed : {"./usr/bin/quilm", "./usr/lib/quilm/llama-server", "./usr/lib/quilm/vec0.so",
                                   "./usr/share/quilm/models/ggml-silero-v5.bin", "./usr/share/icons/hicolor/scalable/apps/com.quilm.app.svg",
                                   "./usr/share/icons/hicolor/256x256/apps/com.quilm.app.png", "./usr/share/doc/quilm/copyright"})
            QVERIFY2(files.contains(QString::fromLatin1(needed)), needed);
    }

    void noBuildPathInAnyFile()
    {
        const QStringList found = InstalledApp::filesHoldingBuildPaths(m_unpacked.path());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void lintianFindsNoError()
    {
        QByteArray out;
        const int code = TestSupport::run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                                                     QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb},
                                          &out, 600000);
        qInfo().noquote() << "lintian:\n" << out;
        QVERIFY2(code == 0, out.constData());
        QVERIFY2(!out.contains("\nE: ") && !out.startsWith("E: "), out.constData());
    }

    void menuEntryAndMetadataValid()
    {
        QByteArray out;
        QVERIFY2(TestSupport::run(QStringLiteral("desktop-file-validate"),
                                  {QDir(m_unpacked.path()).filePath(QStringLiteral("usr/share/applications/com.quilm.app.desktop"))}, &out) == 0
                     && out.trimmed().isEmpty(),
                 out.constData());
        QVERIFY2(TestSupport::run(QStringLiteral("appstreamcli"),
                                  {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                                   QDir(m_unpacked.path()).filePath(QStringLiteral("usr/share/metainfo/com.quilm.app.metainfo.xml"))},
                                  &out, 120000) == 0,
                 out.constData());
        // The menu entry starts the program the package puts on PATH.
        QCOMPARE(InstalledApp::desktopEntry(QDir(m_unpacked.path()).filePath(QStringLiteral("usr/share/applications/com.quilm.app.desktop")),
                                            QStringLiteral("Exec")),
                 QStringLiteral("quilm"));
    }
};

QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
