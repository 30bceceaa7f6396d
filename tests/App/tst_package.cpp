// The Debian package made from the build (CPack over the install rules, no rebuild): what it holds
// and where, its control fields with the dependencies dpkg-shlibdeps found, its programs built with
// Debian's hardening flags, no build path in any file, lintian without errors, and a menu entry and AppStream metadata their validators accept.
// What quilm loads at run time must come with the packages it depends on, since a clean system has
// nothing else: the QML modules its sources import (and what those pull in), and every shared
// object in the memory of the unpacked quilm and its language-model server while they run.
// The package stays in <build>/package-test for the test that installs it with apt.
#include "AppDriver.h"
#include "InstalledApp.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/** A QML file's imported modules (not folders or files) and the names of the types it makes. */
struct QmlUse
{
    QStringList modules;
    QSet<QString> types;
};

QmlUse qmlUse(const QString &qmlFile)
{
    static const QRegularExpression import(QStringLiteral("^\\s*import\\s+([A-Za-z_][A-Za-z0-9_.]*)"), QRegularExpression::MultilineOption);
    // "Button {", "T.Button {", "FileDialog{"
    static const QRegularExpression object(QStringLiteral("\\b([A-Z][A-Za-z0-9_]*)\\s*\\{"));
    const QString text = QString::fromUtf8(TestSupport::readAll(qmlFile));
    QmlUse use;
    for (QRegularExpressionMatchIterator it = import.globalMatch(text); it.hasNext();)
        use.modules << it.next().captured(1);
    for (QRegularExpressionMatchIterator it = object.globalMatch(text); it.hasNext();)
        use.types.insert(it.next().captured(1));
    return use;
}

/**
 * The qmldir of each QML module of Qt that @p qmlFiles need, found under @p importPath, as Qt loads
 * them: the modules the files import, what the qmldir files of those import or depend on (optional
 * imports aside), the implementation modules Qt loads for them ("<module>.impl", ".quickimpl",
 * ".private" below their folder), and, for each type the files make that one of these modules
 * defines in QML, what that type's files need in turn (the file dialog's own QML, say). A module
 * the files import directly without a qmldir maps to an empty path; one reached only through Qt's
 * own files may be built into a Qt library (QtQml.Models) and is left out. Quilm's own modules are
 * compiled into quilm.
 */
QHash<QString, QString> qtQmlModules(const QStringList &qmlFiles, const QString &importPath)
{
    QHash<QString, QString> qmldirs;
    QSet<QString> usedTypes, readFiles;
    QStringList pending;                               // modules to look at
    QList<QPair<QString, QString>> typeFiles;          // type name, its file, of every module reached
    const auto read = [&](const QString &file) {
        if (readFiles.contains(file))
            return;
        readFiles.insert(file);
        const QmlUse use = qmlUse(file);
        pending << use.modules;
        usedTypes += use.types;
    };
    for (const QString &file : qmlFiles)
        read(file);
    const QSet<QString> direct(pending.cbegin(), pending.cend());
    while (!pending.isEmpty()) {
        while (!pending.isEmpty()) {
            const QString module = pending.takeLast();
            if (qmldirs.contains(module) || module == QLatin1String("Quilm") || module.startsWith(QLatin1String("Quilm.")))
                continue;
            const QDir folder(importPath + QLatin1Char('/') + QString(module).replace(QLatin1Char('.'), QLatin1Char('/')));
            const QString qmldir = folder.filePath(QStringLiteral("qmldir"));
            if (!QFileInfo::exists(qmldir)) {
                if (direct.contains(module))
                    qmldirs.insert(module, QString());
                continue;
            }
            qmldirs.insert(module, qmldir);
            for (const QString &line : QString::fromUtf8(TestSupport::readAll(qmldir)).split(QLatin1Char('\n'))) {
                const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (words.size() >= 2 && (words.at(0) == QLatin1String("depends") || words.at(0) == QLatin1String("import")))
                    pending << words.at(1);
                else if (words.size() >= 3 && words.at(0) == QLatin1String("default") && words.at(1) == QLatin1String("import"))
                    pending << words.at(2);
                else if (words.size() == 3 && words.at(2).endsWith(QLatin1String(".qml")))  // "FileDialog 6.0 qml/FileDialog.qml"
                    typeFiles.append({words.at(0), folder.filePath(words.at(2))});
            }
            for (const QString &part : {QStringLiteral("impl"), QStringLiteral("quickimpl"), QStringLiteral("private")})
                if (QFileInfo::exists(folder.filePath(part + QStringLiteral("/qmldir"))))
                    pending << module + QLatin1Char('.') + part;
        }
        // The QML files of the types in use, which may import more.
        for (qsizetype i = 0; i < typeFiles.size(); ++i)
            if (usedTypes.contains(typeFiles.at(i).first))
                read(typeFiles.at(i).second);
    }
    return qmldirs;
}

} // namespace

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

    /** The package's Pre-Depends and Depends. */
    QString dependencies() const
    {
        QStringList fields;
        for (const char *field : {"Pre-Depends", "Depends"})
            fields << QString::fromUtf8(runOrFail(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QString::fromLatin1(field)})).trimmed();
        return fields.join(QStringLiteral(", "));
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

    void qmlModulesComeFromDependencies()
    {
        QStringList unresolved;
        const QSet<QString> pulledIn = InstalledApp::dependencyClosure(dependencies(), &unresolved);
        QVERIFY2(unresolved.isEmpty(), qPrintable(unresolved.join(QLatin1Char('\n'))));

        QStringList sources;
        QDirIterator it(QStringLiteral(QUILM_SOURCE_DIR "/Quilm"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            sources << it.next();
        QVERIFY(sources.size() > 10);
        const QString importPath = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
        const QHash<QString, QString> qmldirs = qtQmlModules(sources, importPath);
        const QHash<QString, QString> owners = InstalledApp::owningPackages(qmldirs.values());
        QStringList missing;
        for (auto module = qmldirs.cbegin(); module != qmldirs.cend(); ++module) {
            if (module.value().isEmpty())
                missing << module.key() + QStringLiteral(": no qmldir under ") + importPath;
            else if (!pulledIn.contains(owners.value(module.value())))
                missing << module.key() + QStringLiteral(": ") + module.value() + QStringLiteral(" of ")
                               + (owners.value(module.value()).isEmpty() ? QStringLiteral("no package") : owners.value(module.value()));
        }
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not pulled in by the dependencies:\n") + missing.join(QLatin1Char('\n'))));
        // The walk went through the modules' own files: the file dialog's folder model, the style.
        QVERIFY(qmldirs.contains(QStringLiteral("Qt.labs.folderlistmodel")));
        QVERIFY(qmldirs.contains(QStringLiteral("QtQuick.Controls.Basic")));
    }

    void runningQuilmLoadsOnlyFromDependencies()
    {
        QSet<QString> allowed = InstalledApp::dependencyClosure(dependencies());
        allowed += InstalledApp::dependencyClosure(InstalledApp::optionalPackages().join(QStringLiteral(", ")));
        QVERIFY(allowed.contains(QStringLiteral("libqt6quick6")));

        // The unpacked package's quilm with the tiny models, the build out of its sight, until its
        // window is ready to record and its language-model server answers.
        AppDriver app;
        QVERIFY(InstalledApp::prepareHome(app));
        InstalledApp::runWithBuildHidden(app, {QDir(m_unpacked.path()).filePath(QStringLiteral("usr/bin/quilm"))});
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY(InstalledApp::buildHiddenFrom(app.process().processId()));
        QTRY_VERIFY2_WITH_TIMEOUT(InstalledApp::loadedShippedFiles(app), app.output().right(4000).constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("LlamaServer: Ready"), app.output().right(4000).constData(), 180000);
        const qint64 server = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("llama-server.pid")))[QStringLiteral("pid")].toInteger();
        QVERIFY(server > 0);

        for (const qint64 pid : {app.process().processId(), server}) {
            QVERIFY(InstalledApp::mappedSharedObjects(pid).size() > 3);
            const QStringList outside = InstalledApp::sharedObjectsOutside(pid, allowed, m_unpacked.path());
            QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("loaded, but not from a package the dependencies pull in:\n") + outside.join(QLatin1Char('\n'))));
        }
        QCOMPARE(app.stop(30000), 0);
    }

    void programsBuiltHardened_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("quilm") << QStringLiteral("usr/bin/quilm");
        QTest::newRow("llama-server") << QStringLiteral("usr/lib/quilm/llama-server");
    }
    void programsBuiltHardened()
    {
        // What lintian's and hardening-check's hardening tags look for in a program: position
        // independent, relocations read-only and bound at start, the stack protector, fortified
        // C library calls.
        QFETCH(QString, path);
        const QString elf = QString::fromUtf8(runOrFail(QStringLiteral("readelf"),
            {QStringLiteral("-W"), QStringLiteral("-l"), QStringLiteral("-d"), QStringLiteral("--dyn-syms"), QDir(m_unpacked.path()).filePath(path)}));
        QVERIFY(!elf.isEmpty());
        QVERIFY2(elf.contains(QLatin1String("GNU_RELRO")), "no read-only relocations (-z relro)");
        QVERIFY2(QRegularExpression(QStringLiteral("\\(FLAGS_1\\)\\s+Flags:.*\\bNOW\\b")).match(elf).hasMatch(), "not bound at start (-z now)");
        QVERIFY2(QRegularExpression(QStringLiteral("\\(FLAGS_1\\)\\s+Flags:.*\\bPIE\\b")).match(elf).hasMatch(), "not position independent");
        QVERIFY2(elf.contains(QLatin1String(" __stack_chk_fail")), "no stack protector");
        QVERIFY2(QRegularExpression(QStringLiteral(" __\\w+_chk(@|\\s|$)"), QRegularExpression::MultilineOption).match(elf).hasMatch(),
                 "no fortified C library call (_FORTIFY_SOURCE)");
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

QTEST_MAIN(TstPackage)
#include "tst_package.moc"
