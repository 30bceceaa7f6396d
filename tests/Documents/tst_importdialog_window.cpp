#include "AppDriver.h"
#include "ContrastCheck.h"
#include "FakeFileChooserPortal.h"
#include "KnowledgeApp.h"
#include "TestDocuments.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

// How the documents tab's import asks for files, in the real application: the desktop's own file
// chooser through the desktop portal when the session bus has one (a portal the test registers
// there), and otherwise the tab's own dialog (the test session has no portal): readable, in the
// interface's language, and complete from the keyboard.
class TstImportDialogWindow : public QObject
{
    Q_OBJECT

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /** The library's documents on disk: title -> the bytes of its content file. */
    QMap<QString, QByteArray> libraryOnDisk(AppDriver &app)
    {
        QMap<QString, QByteArray> found;
        const QDir folder(app.dataFolder() + QStringLiteral("/documents"));
        for (const QString &id : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QJsonObject meta = QJsonDocument::fromJson(readAll(folder.filePath(id + QStringLiteral("/metadata.json")))).object();
            const QStringList content = QDir(folder.filePath(id)).entryList({QStringLiteral("content.*")}, QDir::Files);
            if (!content.isEmpty())
                found.insert(meta.value(QStringLiteral("title")).toString(), readAll(folder.filePath(id + QLatin1Char('/') + content.constFirst())));
        }
        return found;
    }

    /**
     * The path of the item that has the keyboard (its type when it has no name); empty when none
     * has. In the file list that is the current row.
     */
    static QString focused(AppDriver &app)
    {
        for (const QJsonValue &value : app.items()) {
            const QJsonObject item = value.toObject();
            if (item.value(QStringLiteral("activeFocus")).toBool())
                return item.value(QStringLiteral("path")).toString(item.value(QStringLiteral("type")).toString());
        }
        return QString();
    }

    /** Presses @p key and waits until the keyboard has moved from where it was; the new holder. */
    static QString pressAndFollow(AppDriver &app, const QString &key)
    {
        const QString before = focused(app);
        if (!app.key(key))
            return QString();
        QString now;
        (void)QTest::qWaitFor([&] {
            now = focused(app);
            return !now.isEmpty() && now != before;
        }, 5000);
        return now;
    }

    /**
     * The user's documents folder, where the import opens: two documents, a photo (not a kind the
     * library reads) and a folder with minutes in it.
     */
    static void fillDocumentsFolder(AppDriver &app)
    {
        const QDir documents(app.homeFolder() + QStringLiteral("/Documents"));
        QVERIFY(QDir().mkpath(documents.filePath(QStringLiteral("Archive"))));
        QVERIFY(TestDocuments::writePdf(documents.filePath(QStringLiteral("Quarterly plan.pdf")),
                                        {QStringLiteral("Revenue target for the third quarter is four million.")}));
        QVERIFY(TestDocuments::writeFile(documents.filePath(QStringLiteral("notes.md")), "# Notes\n\nCall the supplier on Monday.\n"));
        QVERIFY(TestDocuments::writeFile(documents.filePath(QStringLiteral("photo.png")), "\x89PNG not really"));
        QVERIFY(TestDocuments::writeFile(documents.filePath(QStringLiteral("Archive/old minutes.txt")), "Minutes of the last meeting.\n"));
    }

    /**
     * The library as it lies on disk, checked whole: "documents.json" lists exactly the document
     * folders, each folder holds its "metadata.json" and a content file of the size and hash the
     * metadata names, and no partial copy is left anywhere. Title -> content; the test fails otherwise.
     */
    QMap<QString, QByteArray> wholeLibraryOnDisk(AppDriver &app)
    {
        QMap<QString, QByteArray> found;
        const QDir folder(app.dataFolder() + QStringLiteral("/documents"));
        const QStringList folders = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QStringList listed;
        const QJsonObject index = QJsonDocument::fromJson(readAll(app.dataFolder() + QStringLiteral("/documents.json"))).object();
        for (const QJsonValue &row : index.value(QStringLiteral("documents")).toArray())
            listed.append(row.toObject().value(QStringLiteral("id")).toString());
        listed.sort();
        if (folders != listed) {
            QTest::qFail(qPrintable(QStringLiteral("%1 folders, %2 listed in documents.json").arg(folders.size()).arg(listed.size())), __FILE__,
                         __LINE__);
            return {};
        }
        for (const QString &id : folders) {
            const QDir documentFolder(folder.filePath(id));
            const QJsonObject meta = QJsonDocument::fromJson(readAll(documentFolder.filePath(QStringLiteral("metadata.json")))).object();
            const QStringList files = documentFolder.entryList(QDir::Files, QDir::Name);
            const QStringList content = documentFolder.entryList({QStringLiteral("content.*")}, QDir::Files);
            const QByteArray bytes = content.size() == 1 ? readAll(documentFolder.filePath(content.constFirst())) : QByteArray();
            const bool whole = files.size() == 2 && content.size() == 1 && !content.constFirst().endsWith(QLatin1String(".part"))
                               && meta.value(QStringLiteral("id")).toString() == id
                               && meta.value(QStringLiteral("fileSizeBytes")).toInteger() == bytes.size()
                               && meta.value(QStringLiteral("contentHash")).toString()
                                      == QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            if (!whole) {
                QTest::qFail(qPrintable(QStringLiteral("document %1 is not whole: %2").arg(id, files.join(QLatin1String(", ")))), __FILE__, __LINE__);
                return {};
            }
            found.insert(meta.value(QStringLiteral("title")).toString(), bytes);
        }
        return found;
    }

    /** Files chosen together, and what the library should make of them. */
    struct ManyFiles
    {
        QStringList uris;
        /** Title -> bytes of every file that should come in. */
        QMap<QString, QByteArray> expected;
        /** Names of the files the library refuses (another kind, the same bytes as another). */
        QStringList refused;
        int notLocal = 0;
    };

    /**
     * @p count files in Documents/Many, varied by @p seed: text and Markdown of words, most of a few
     * kilobytes, one in ten of a megabyte or two, @p large of 20 MB; two of them of a kind the
     * library cannot read and one with the bytes of another. Then five answers that are no local
     * file (a web address, FTP, data, a relative path, the trash).
     */
    static ManyFiles manyFiles(AppDriver &app, int count, quint32 seed, int large = 0)
    {
        ManyFiles many;
        const QDir folder(app.homeFolder() + QStringLiteral("/Documents/Many"));
        if (!QDir().mkpath(folder.path()))
            return many;
        QRandomGenerator random(seed);
        static const char *const words[] = {"budget", "meeting", "supplier", "quarter", "launch", "risk", "plan", "review", "draft",
                                            "customer", "деньги", "встреча", "срок", "отчёт", "team", "hiring"};
        QByteArray first;
        for (int i = 0; i < count; ++i) {
            const bool refusedKind = i == count / 3 || i == (2 * count) / 3;
            const bool duplicate = i == count - 1;
            const QString name = QStringLiteral("note %1 %2.%3")
                                     .arg(i, 3, 10, QLatin1Char('0'))
                                     .arg(random.bounded(100000))
                                     .arg(refusedKind ? (i % 2 ? QStringLiteral("rtf") : QStringLiteral("docx"))
                                                      : (random.bounded(2) ? QStringLiteral("md") : QStringLiteral("txt")));
            qint64 size = 1000 + random.bounded(6000);
            if (i < large)
                size = 20'000'000;
            else if (random.bounded(10) == 0)
                size = 1'000'000 + random.bounded(1'000'000);
            QByteArray bytes = QByteArray::number(seed) + ' ' + QByteArray::number(i) + '\n';
            while (bytes.size() < size) {
                bytes += words[random.bounded(int(std::size(words)))];
                bytes += random.bounded(12) == 0 ? '\n' : ' ';
            }
            if (duplicate)
                bytes = first;
            if (i == 0)
                first = bytes;
            if (!TestDocuments::writeFile(folder.filePath(name), bytes))
                return many;
            many.uris.append(QUrl::fromLocalFile(folder.filePath(name)).toString());
            if (refusedKind || duplicate)
                many.refused.append(name);
            else
                many.expected.insert(QFileInfo(name).completeBaseName(), bytes);
        }
        many.uris << QStringLiteral("https://example.org/report.pdf") << QStringLiteral("ftp://example.org/minutes.txt")
                  << QStringLiteral("data:text/plain,hello") << QStringLiteral("Many/relative.md") << QStringLiteral("trash:///old.md");
        many.notLocal = 5;
        many.refused.sort();
        return many;
    }

    /** Starts the application in @p language and opens the documents tab of the knowledge base. */
    static WId openDocumentsTab(AppDriver &app, const QString &language)
    {
        prepareKnowledgeApp(app, false, true, language);
        if (QTest::currentTestFailed())
            return 0;
        fillDocumentsFolder(app);
        if (QTest::currentTestFailed())
            return 0;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return 0;
        const WId window = app.waitForWindow();
        if (!app.click(QStringLiteral("tab_documents")) || !app.waitFor(QStringLiteral("documentsTab/emptyState/emptyTitle"))) {
            QTest::qFail("the documents tab did not open", __FILE__, __LINE__);
            return 0;
        }
        return window;
    }

    /**
     * quilm with a desktop portal on the session bus whose file chooser the test answers. The
     * portal is there before quilm starts and stays until it has ended.
     */
    struct WithChooser
    {
        FakeFileChooserPortal portal{QStringLiteral("org.freedesktop.portal.Desktop")};
        AppDriver app;

        /** Starts quilm in @p language on the documents tab; its window, or 0 with the test failed. */
        WId open(const QString &language = QStringLiteral("en"))
        {
            if (!portal.registered()) {
                QTest::qFail("no portal of the test's on the session bus", __FILE__, __LINE__);
                return 0;
            }
            const WId window = openDocumentsTab(app, language);
            return QTest::currentTestFailed() ? 0 : window;
        }
    };

private slots:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    // No portal on the bus: the tab's own dialog, in each language. Every text of it reads at
    // 4.5:1, the kinds of file show whole, the labels and sizes are in the interface's language;
    // Tab and Shift+Tab go round all of its controls and back into the file list, where the arrows,
    // Space and Return choose, open a folder and import.
    void ownDialogByKeyboard_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts"); // title, "File type", "Cancel", "Open"
        QTest::addColumn<QString>("unit");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringList {QStringLiteral("Import Documents"), QStringLiteral("File type"), QStringLiteral("Cancel"),
                                                 QStringLiteral("Open")}
                                 << QStringLiteral("KB");
        QTest::newRow("Russian") << QStringLiteral("ru")
                                 << QStringList {QStringLiteral("Импортировать документы"), QStringLiteral("Тип файлов"),
                                                 QStringLiteral("Отмена"), QStringLiteral("Открыть")}
                                 << QStringLiteral("КБ");
    }
    void ownDialogByKeyboard()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        QFETCH(QString, unit);
        AppDriver app;
        const WId window = openDocumentsTab(app, language);
        if (QTest::currentTestFailed())
            return;
        const QString documents = app.homeFolder() + QStringLiteral("/Documents");

        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitFor(QStringLiteral("fileDialogListView")), app.output().constData());
        QVERIFY2(app.output().contains("No desktop file chooser"), app.output().constData());
        // the documents folder, the folder first, the photo left out by the first kind of file
        QVERIFY(app.waitForText(QStringLiteral("locationField"), documents));
        QTRY_COMPARE_WITH_TIMEOUT(app.find(QStringLiteral("fileRow_2/fileName")).value_or(QJsonObject()).value(QStringLiteral("text")).toString(),
                                  QStringLiteral("Quarterly plan.pdf"), 10000);
        QCOMPARE(app.find(QStringLiteral("fileRow_0/fileName"))->value(QStringLiteral("text")).toString(), QStringLiteral("Archive"));
        QCOMPARE(app.find(QStringLiteral("fileRow_1/fileName"))->value(QStringLiteral("text")).toString(), QStringLiteral("notes.md"));
        QVERIFY(!app.find(QStringLiteral("fileRow_3")));

        // the interface's language, and file sizes in its units
        QCOMPARE(app.find(QStringLiteral("importDialogTitle"))->value(QStringLiteral("text")).toString(), texts.at(0));
        QCOMPARE(app.find(QStringLiteral("filterLabel"))->value(QStringLiteral("text")).toString(), texts.at(1));
        QCOMPARE(app.find(QStringLiteral("cancelImportButton"))->value(QStringLiteral("text")).toString(), texts.at(2));
        QCOMPARE(app.find(QStringLiteral("openImportButton"))->value(QStringLiteral("text")).toString(), texts.at(3));
        const QString size = app.find(QStringLiteral("fileRow_2/fileSize"))->value(QStringLiteral("text")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ %1$").arg(unit)).match(size).hasMatch(), qPrintable(size));
        // the kind of file shows whole
        const std::optional<QJsonObject> filter = app.find(QStringLiteral("filterBox/filterText"));
        QVERIFY(filter);
        QVERIFY2(filter->value(QStringLiteral("text")).toString().endsWith(QLatin1String("(*.pdf *.md *.markdown *.txt *.text)")),
                 qPrintable(filter->value(QStringLiteral("text")).toString()));
        QVERIFY2(!filter->value(QStringLiteral("truncated")).toBool() && !filter->value(QStringLiteral("overflows")).toBool(),
                 app.describe(QStringLiteral("filterBox")).constData());

        // every text of the dialog, the location bar's path among them, reads at 4.5:1
        {
            // the dialog at rest, each box measured on the screenshot of the same state
            QVERIFY(app.settled(QStringLiteral("locationField")));
            const auto [image, items] = app.settledGrab(window);
            QVERIFY2(!image.isNull(), "the dialog never stood still for its screenshot");
            const QList<ContrastCheck::Finding> findings = ContrastCheck::measure(image, items);
            QVERIFY(app.screenshot(QStringLiteral("import-dialog-%1.png").arg(language)));
            QVERIFY2(std::any_of(findings.cbegin(), findings.cend(), [&](const ContrastCheck::Finding &f) { return f.text == documents; }),
                     qPrintable(ContrastCheck::describe(findings)));
            QVERIFY2(ContrastCheck::failures(findings).isEmpty(), qPrintable(ContrastCheck::describe(ContrastCheck::failures(findings))));
            // The location bar measured inside its frame: its border and the window's colour at its
            // rounded corners differ from the fill whatever colour the path has.
            const QJsonObject field = *app.find(QStringLiteral("locationField"));
            const QRect inside = QRect(field.value(QStringLiteral("x")).toInt(), field.value(QStringLiteral("y")).toInt(),
                                       field.value(QStringLiteral("width")).toInt(), field.value(QStringLiteral("height")).toInt())
                                     .adjusted(4, 4, -4, -4);
            const double ratio = ContrastCheck::regionContrast(image, inside);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("location bar %1:1").arg(ratio, 0, 'f', 2)));
        }

        // The list has the keyboard; Tab goes round every control and back to it, Shift+Tab the other way.
        QTRY_VERIFY2_WITH_TIMEOUT(focused(app).contains(QLatin1String("fileDialogListView")), qPrintable(focused(app)), 5000);
        QStringList round;
        for (int step = 0; step < 8 && (round.isEmpty() || !round.constLast().contains(QLatin1String("fileDialogListView"))); ++step)
            round << pressAndFollow(app, QStringLiteral("Tab"));
        QVERIFY2(!round.isEmpty() && round.constLast().contains(QLatin1String("fileDialogListView")), qPrintable(round.join(QLatin1String(" > "))));
        for (const char *control : {"filterBox", "cancelImportButton", "openImportButton", "parentFolderButton", "locationField"})
            QVERIFY2(std::any_of(round.cbegin(), round.cend(), [&](const QString &path) { return path.endsWith(QLatin1String(control)); }),
                     qPrintable(round.join(QLatin1String(" > "))));
        QVERIFY2(pressAndFollow(app, QStringLiteral("shift+Tab")).endsWith(QLatin1String("locationField")), qPrintable(focused(app)));
        QVERIFY2(pressAndFollow(app, QStringLiteral("Tab")).contains(QLatin1String("fileDialogListView")), qPrintable(focused(app)));

        // Return on the folder opens it, Backspace goes back up.
        QVERIFY(app.key(QStringLiteral("Home")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(app.waitForText(QStringLiteral("locationField"), documents + QStringLiteral("/Archive")), app.describe(QStringLiteral("locationField")).constData());
        QVERIFY(app.waitForText(QStringLiteral("fileRow_0/fileName"), QStringLiteral("old minutes.txt")));
        QVERIFY(app.key(QStringLiteral("BackSpace")));
        QVERIFY(app.waitForText(QStringLiteral("locationField"), documents));
        QVERIFY(app.waitForText(QStringLiteral("fileRow_2/fileName"), QStringLiteral("Quarterly plan.pdf")));

        // Down to the notes (chosen as the cursor lands), Ctrl+Down to the plan, Space adds it, Return imports both.
        QTRY_VERIFY_WITH_TIMEOUT(focused(app).contains(QLatin1String("fileDialogListView")), 5000);
        QVERIFY(app.key(QStringLiteral("Home")));
        QVERIFY(app.key(QStringLiteral("Down")));
        QVERIFY(app.key(QStringLiteral("ctrl+Down")));
        QVERIFY(app.key(QStringLiteral("space")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("fileDialogListView")), 10000);
        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), language == QLatin1String("ru") ? QStringLiteral("2 документа")
                                                                                                                       : QStringLiteral("2 documents")),
                 app.describe(QStringLiteral("documentCount")).constData());
        // Both rows, whichever comes first: the two imports may finish in either order.
        for (const QString &title : {QStringLiteral("Quarterly plan"), QStringLiteral("notes")}) {
            QTRY_VERIFY2_WITH_TIMEOUT(app.find(QStringLiteral("documentTitle"),
                                               [&title](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == title; }),
                                      app.describe(QStringLiteral("documentTitle")).constData(), 15000);
        }
        const QMap<QString, QByteArray> library = libraryOnDisk(app);
        QCOMPARE(library.keys(), (QStringList {QStringLiteral("Quarterly plan"), QStringLiteral("notes")}));
        QCOMPARE(library.value(QStringLiteral("Quarterly plan")), readAll(documents + QStringLiteral("/Quarterly plan.pdf")));
        QCOMPARE(library.value(QStringLiteral("notes")), readAll(documents + QStringLiteral("/notes.md")));
        QCOMPARE(app.stop(), 0);
    }

    // Escape and "Cancel" close the dialog and import nothing, the screen behind stays; a location
    // typed that names nothing says so beside the bar, readably; one that names a file imports it.
    void ownDialogClosedOrTyped()
    {
        AppDriver app;
        const WId window = openDocumentsTab(app, QStringLiteral("en"));
        if (QTest::currentTestFailed())
            return;
        const QString documents = app.homeFolder() + QStringLiteral("/Documents");

        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY(app.waitFor(QStringLiteral("fileDialogListView")));
        QTRY_VERIFY_WITH_TIMEOUT(focused(app).contains(QLatin1String("fileDialogListView")), 5000);
        QVERIFY(app.key(QStringLiteral("End")));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("fileDialogListView")), 10000);
        QVERIFY(app.find(QStringLiteral("knowledgeBaseScreen/screenHeader")));
        QVERIFY(app.find(QStringLiteral("documentsTab/emptyState")));

        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY(app.waitFor(QStringLiteral("fileDialogListView")));
        QVERIFY(app.click(QStringLiteral("fileRow_2")));
        QVERIFY(app.click(QStringLiteral("cancelImportButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("fileDialogListView")), 10000);

        // Ctrl+L: the bar with its path selected; a path that names nothing stays, with the reason.
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY(app.waitFor(QStringLiteral("fileDialogListView")));
        QTRY_VERIFY_WITH_TIMEOUT(focused(app).contains(QLatin1String("fileDialogListView")), 5000);
        QVERIFY(app.key(QStringLiteral("ctrl+l")));
        QTRY_VERIFY_WITH_TIMEOUT(focused(app).endsWith(QLatin1String("locationField")), 5000);
        QVERIFY(app.type(documents + QStringLiteral("/Quarterly plan.docx")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(app.waitForText(QStringLiteral("locationError"), QStringLiteral("No file or folder at %1/Quarterly plan.docx").arg(documents)),
                 app.describe(QStringLiteral("location")).constData());
        QVERIFY(app.readable(QStringLiteral("locationError")));
        QVERIFY(app.find(QStringLiteral("fileDialogListView")));
        QCOMPARE(libraryOnDisk(app).size(), 0);

        // A relative path is taken from the folder shown.
        QVERIFY(app.key(QStringLiteral("ctrl+a")));
        QVERIFY(app.type(QStringLiteral("Archive/old minutes.txt")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("fileDialogListView")), 10000);
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("1 document")));
        QCOMPARE(libraryOnDisk(app).keys(), QStringList {QStringLiteral("old minutes")});
        Q_UNUSED(window);
        QCOMPARE(app.stop(), 0);
    }

    // A portal on the session bus: the import asks it, over the window, for the library's kinds in
    // the documents folder; a dismissal imports nothing and opens no dialog of ours, the files it
    // answers are imported.
    void desktopChooserThroughThePortal()
    {
        WithChooser chooser;
        auto &[portal, app] = chooser;
        // the dismissal is logged at debug level: the test waits for it
        app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quilm.app.General.debug=true"));
        const WId window = chooser.open();
        if (window == 0)
            return;
        const QString documents = app.homeFolder() + QStringLiteral("/Documents");

        // Dismissed.
        portal.answer(1);
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QTRY_COMPARE_WITH_TIMEOUT(portal.calls().size(), 1, 15000);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("The desktop's file chooser was dismissed"), app.output().right(3000).constData(), 15000);
        // (settled: read from a snapshot written after the answer was handled)
        QVERIFY(app.settled(QStringLiteral("documentsTab/emptyState")));
        QVERIFY(!app.find(QStringLiteral("fileDialogListView")));

        const OpenFileCall call = portal.calls().constFirst();
        QCOMPARE(call.parentWindow, QStringLiteral("x11:%1").arg(window, 0, 16));
        QCOMPARE(call.title, QStringLiteral("Import Documents"));
        QCOMPARE(call.options.value(QStringLiteral("multiple")).toBool(), true);
        QCOMPARE(call.options.value(QStringLiteral("accept_label")).toString(), QStringLiteral("Open"));
        QCOMPARE(call.options.value(QStringLiteral("current_folder")).toByteArray(), QFile::encodeName(documents) + '\0');
        const QVariantList filters = call.options.value(QStringLiteral("filters")).toList();
        QCOMPARE(filters.size(), 2);
        QCOMPARE(filters.at(0).toList().at(0).toString(), QStringLiteral("Documents (*.pdf *.md *.markdown *.txt *.text)"));
        QVariantList globs;
        for (const char *glob : {"*.pdf", "*.md", "*.markdown", "*.txt", "*.text"})
            globs.append(QVariant(QVariantList {0u, QString::fromLatin1(glob)}));
        QCOMPARE(filters.at(0).toList().at(1).toList(), globs);

        // Chosen: the two files come in.
        portal.answer(0, {QUrl::fromLocalFile(documents + QStringLiteral("/Quarterly plan.pdf")).toString(),
                          QUrl::fromLocalFile(documents + QStringLiteral("/Archive/old minutes.txt")).toString()});
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("2 documents")),
                 app.output().constData());
        QCOMPARE(portal.calls().size(), 2);
        QVERIFY(!app.find(QStringLiteral("fileDialogListView")));
        const QMap<QString, QByteArray> library = libraryOnDisk(app);
        QCOMPARE(library.keys(), (QStringList {QStringLiteral("Quarterly plan"), QStringLiteral("old minutes")}));
        QCOMPARE(library.value(QStringLiteral("Quarterly plan")), readAll(documents + QStringLiteral("/Quarterly plan.pdf")));
        QCOMPARE(app.stop(), 0);
    }

    // A hundred files chosen at once in the desktop's chooser: the window keeps answering while
    // they come in, the answers that are no file are counted where they were chosen, every file ends
    // in the library or on a row that says why not, and the library on disk is whole.
    void manyFilesThroughTheChooser()
    {
        WithChooser chooser;
        auto &[portal, app] = chooser;
        if (!chooser.open())
            return;
        const ManyFiles many = manyFiles(app, 100, 2024);
        QCOMPARE(many.uris.size(), 105);
        portal.answer(0, many.uris);
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));

        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/notLocalBar/notLocalText"),
                                 QStringLiteral("5 chosen items are not files on this computer and were not imported.")),
                 app.describe(QStringLiteral("notLocal")).constData());
        QVERIFY(app.readable(QStringLiteral("documentsTab/notLocalBar/notLocalText")));
        // The window answers while the files come in.
        QVERIFY(app.click(QStringLiteral("documentsTab/notLocalBar/dismissNotLocal")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("documentsTab/notLocalBar/notLocalText")), 15000);

        const QString all = QStringLiteral("%1 documents").arg(many.expected.size());
        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), all, 120000),
                 app.describe(QStringLiteral("documentCount")).constData());
        // Each refused file keeps a row with its reason; nothing else stays there.
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("importProgress")), 15000);
        // (read once the list has settled: rows the list is still moving about are listed a moment later)
        const auto refusedRows = [&app] {
            QStringList rows;
            for (const QJsonValue &value : app.items()) {
                const QJsonObject item = value.toObject();
                const QString path = item.value(QStringLiteral("path")).toString();
                if (!path.endsWith(QLatin1String("/importName")))
                    continue;
                const QString row = path.section(QLatin1Char('/'), 0, -2);
                const bool saysWhy =
                    !app.find(row + QStringLiteral("/importError")).value_or(QJsonObject()).value(QStringLiteral("text")).toString().isEmpty();
                rows.append(item.value(QStringLiteral("text")).toString() + (saysWhy ? QString() : QStringLiteral(" (says no reason)")));
            }
            rows.sort();
            return rows;
        };
        QTRY_COMPARE_WITH_TIMEOUT(refusedRows(), many.refused, 15000);

        // The library's list follows a batch a moment later (one write for many imports): what is
        // on disk is looked at once the quit has written everything.
        QCOMPARE(app.quitBy(QStringLiteral("ctrl+q")), 0);
        QCOMPARE(wholeLibraryOnDisk(app), many.expected);
    }

    // A quit while many files come in, some of them large: quilm ends, and what it leaves is whole
    // (every document folder complete and listed, no partial copy).
    void quitWhileManyFilesComeIn_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q");
    }
    void quitWhileManyFilesComeIn()
    {
        QFETCH(QString, how);
        WithChooser chooser;
        auto &[portal, app] = chooser;
        if (!chooser.open())
            return;
        const ManyFiles many = manyFiles(app, 100, how.size(), 6);
        portal.answer(0, many.uris);
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        // Under way: the first files are in.
        QVERIFY2(app.waitFor(QStringLiteral("documentsTab/documentList"), {}, 60000), app.describe(QStringLiteral("documentCount")).constData());
        QCOMPARE(app.quitBy(how), 0);

        const QMap<QString, QByteArray> library = wholeLibraryOnDisk(app);
        QVERIFY(!library.isEmpty());
        for (auto it = library.cbegin(); it != library.cend(); ++it)
            QCOMPARE(it.value(), many.expected.value(it.key()));
    }

    // The desktop's chooser closed without files, by its cancel (1) or another way (2, as Escape
    // answers in some desktops): nothing is imported and no dialog of ours opens; the next click
    // asks the desktop's chooser again.
    void dismissedChooserOpensNothing_data()
    {
        QTest::addColumn<uint>("response");
        QTest::newRow("cancelled") << 1u;
        QTest::newRow("closed another way") << 2u;
    }
    void dismissedChooserOpensNothing()
    {
        QFETCH(uint, response);
        WithChooser chooser;
        auto &[portal, app] = chooser;
        if (!chooser.open())
            return;
        const QString documents = app.homeFolder() + QStringLiteral("/Documents");
        portal.answer(response, {QUrl::fromLocalFile(documents + QStringLiteral("/notes.md")).toString()});
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QTRY_COMPARE_WITH_TIMEOUT(portal.calls().size(), 1, 15000);
        // Another click reaches the desktop's chooser again only once the first one has closed and
        // no dialog of ours stands in the way.
        QVERIFY(app.clickUntil(QStringLiteral("documentsTab/importButton"), [&] { return portal.calls().size() == 2; }));
        QVERIFY(!app.find(QStringLiteral("fileDialogListView")));
        QVERIFY(app.find(QStringLiteral("documentsTab/emptyState")));
        QVERIFY(!QFileInfo::exists(app.dataFolder() + QStringLiteral("/documents.json")));
        QCOMPARE(app.stop(), 0);
    }

    /** The name and the reason of the first failed import row, once it shows one; empty when none comes. */
    static QPair<QString, QString> firstFailedImport(AppDriver &app)
    {
        QPair<QString, QString> shown;
        (void)QTest::qWaitFor([&] {
            const std::optional<QJsonObject> error = app.settled(QStringLiteral("importRow_0/importError"), [](const QJsonObject &item) {
                return !item.value(QStringLiteral("text")).toString().isEmpty();
            });
            const std::optional<QJsonObject> name = app.find(QStringLiteral("importRow_0/importName"));
            if (!error || !name)
                return false;
            shown = {name->value(QStringLiteral("text")).toString(), error->value(QStringLiteral("text")).toString()};
            return true;
        }, 30000);
        return shown;
    }

    // Files that cannot come in, chosen together in the Russian window: each row says why in
    // Russian, readable, until it is dismissed; nothing of them lands in the library. Then files
    // that come in but cannot be read: each document's row says why in Russian.
    void failedImportsSayWhyInRussian()
    {
        WithChooser chooser;
        auto &[portal, app] = chooser;
        if (::geteuid() == 0) {
            // Root without the rights that pass over file permissions: a file closed to its owner
            // cannot be read, as for any user.
            QVERIFY(TestSupport::hasProgram(QStringLiteral("setpriv")));
            app.setProgram(QStringLiteral("setpriv"), {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--"),
                                                       QStringLiteral(QUILM_EXECUTABLE_PATH)});
        }
        if (!chooser.open(QStringLiteral("ru")))
            return;
        const QDir documents(app.homeFolder() + QStringLiteral("/Documents"));
        const QString plan = documents.filePath(QStringLiteral("Quarterly plan.pdf"));
        portal.answer(0, {QUrl::fromLocalFile(plan).toString()});
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QTRY_COMPARE_WITH_TIMEOUT(libraryOnDisk(app).size(), 1, 30000);

        const QDir failing(documents.filePath(QStringLiteral("Не входят")));
        QVERIFY(QDir().mkpath(failing.filePath(QStringLiteral("папка.pdf"))));
        const auto sparse = [&](const QString &name, qint64 size) {
            QFile file(failing.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.resize(size);
        };
        QVERIFY(sparse(QStringLiteral("огромный.pdf"), 1024LL * 1024 * 1024 + 1));
        QVERIFY(sparse(QStringLiteral("длинный журнал.txt"), 40'000'000));
        QVERIFY(QFile::copy(plan, failing.filePath(QStringLiteral("копия плана.pdf"))));
        QVERIFY(TestDocuments::writeFile(failing.filePath(QStringLiteral("слайды.pptx")), "not a kind the library reads"));
        // name -> what its row says
        QMap<QString, QRegularExpression> expected{
            {QStringLiteral("пропавший.pdf"), QRegularExpression(QStringLiteral("^Импорт не удался: файла нет$"))},
            {QStringLiteral("папка.pdf"), QRegularExpression(QStringLiteral("^Импорт не удался: это не файл$"))},
            {QStringLiteral("огромный.pdf"), QRegularExpression(QStringLiteral("^Импорт не удался: файл больше 1[,.]1 ГБ$"))},
            {QStringLiteral("длинный журнал.txt"), QRegularExpression(QStringLiteral("^Импорт не удался: текстовый файл больше 32[,.]0 МБ$"))},
            {QStringLiteral("копия плана.pdf"), QRegularExpression(QStringLiteral("^Такой документ уже есть: Quarterly plan$"))},
            {QStringLiteral("слайды.pptx"), QRegularExpression(QStringLiteral("^Файлы такого типа нельзя импортировать: "))},
        };
        QVERIFY(TestDocuments::writeFile(failing.filePath(QStringLiteral("закрытый.txt")), "private"));
        QVERIFY(QFile::setPermissions(failing.filePath(QStringLiteral("закрытый.txt")), QFileDevice::Permissions()));
        expected.insert(QStringLiteral("закрытый.txt"), QRegularExpression(QStringLiteral("^Импорт не удался: файл нельзя прочитать$")));
        // a file that opens but whose reading fails (quilm's own memory from address 0): the copy fails
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), failing.filePath(QStringLiteral("память.txt"))));
        expected.insert(QStringLiteral("память.txt"),
                        QRegularExpression(QStringLiteral("^Импорт не удался: файл не удалось скопировать в библиотеку: файл не удалось прочитать$")));
        QStringList uris;
        for (const QString &name : expected.keys())
            uris.append(QUrl::fromLocalFile(failing.filePath(name)).toString());
        portal.answer(0, uris);
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));

        // The list shows a few rows at a time: each is read, checked readable and dismissed.
        QMap<QString, QString> shown;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QPair<QString, QString> row = firstFailedImport(app);
            QVERIFY2(!row.first.isEmpty(), app.describe(QStringLiteral("importRows")).constData());
            QVERIFY2(!shown.contains(row.first), qPrintable(row.first));
            shown.insert(row.first, row.second);
            QVERIFY(app.readable(QStringLiteral("importRow_0/importError")));
            QVERIFY(app.click(QStringLiteral("importRow_0/dismissImportButton")));
            QTRY_VERIFY2_WITH_TIMEOUT(app.find(QStringLiteral("importRow_0/importName")).value_or(QJsonObject()).value(QStringLiteral("text")).toString()
                                          != row.first,
                                      qPrintable(QStringLiteral("\"%1\" still first after its dismiss button was clicked: %2")
                                                     .arg(row.first, QString::fromUtf8(app.describe(QStringLiteral("importRows"))))),
                                      10000);
        }
        QCOMPARE(shown.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(it.value().match(shown.value(it.key())).hasMatch(), qPrintable(it.key() + QStringLiteral(": ") + shown.value(it.key())));
        QCOMPARE(libraryOnDisk(app).keys(), QStringList{QStringLiteral("Quarterly plan")});

        // Files that come in but cannot be read: each document's row says why in Russian, while
        // what is stored (and logged) stays the English message.
        const QDir unreadable(documents.filePath(QStringLiteral("Не читаются")));
        QVERIFY(QDir().mkpath(unreadable.path()));
        QVERIFY(TestDocuments::writeEncryptedPdf(unreadable.filePath(QStringLiteral("защищённый.pdf"))));
        QVERIFY(TestDocuments::writePdf(unreadable.filePath(QStringLiteral("скан.pdf")), {QString()}));
        QVERIFY(TestDocuments::writeFile(unreadable.filePath(QStringLiteral("не pdf.pdf")), "plain words, not a PDF"));
        QVERIFY(TestDocuments::writeFile(unreadable.filePath(QStringLiteral("заголовки.md")), "# Один\n## Два\n"));
        QVERIFY(TestDocuments::writeFile(unreadable.filePath(QStringLiteral("пробелы.txt")), " \n\n \t\n"));
        QVERIFY(TestDocuments::writeFile(unreadable.filePath(QStringLiteral("двоичный.txt")), QByteArray("text\0more", 9)));
        QVERIFY(TestDocuments::writeFile(unreadable.filePath(QStringLiteral("латиница.txt")), "caf\xe9 cr\xe8me"));
        // title -> what its row says, what is stored
        const QMap<QString, QPair<QString, QString>> reasons{
            {QStringLiteral("защищённый"), {QStringLiteral("Импорт не удался: PDF защищён паролем"), QStringLiteral("PDF is password-protected")}},
            {QStringLiteral("скан"), {QStringLiteral("Импорт не удался: в PDF нет текста, который можно извлечь"),
                                      QStringLiteral("PDF contains no extractable text")}},
            {QStringLiteral("не pdf"), {QStringLiteral("Импорт не удался: PDF не удалось открыть"), QStringLiteral("Could not open PDF")}},
            {QStringLiteral("заголовки"), {QStringLiteral("Импорт не удался: файл Markdown пуст"), QStringLiteral("Markdown file is empty")}},
            {QStringLiteral("пробелы"), {QStringLiteral("Импорт не удался: текстовый файл пуст"), QStringLiteral("Text file is empty")}},
            {QStringLiteral("двоичный"), {QStringLiteral("Импорт не удался: это не текстовый файл"), QStringLiteral("The file is not a text file")}},
            {QStringLiteral("латиница"), {QStringLiteral("Импорт не удался: файл не является текстом в кодировке UTF-8"),
                                          QStringLiteral("The file is not valid UTF-8 text")}},
        };
        uris.clear();
        for (const QString &name : unreadable.entryList(QDir::Files))
            uris.append(QUrl::fromLocalFile(unreadable.filePath(name)).toString());
        QCOMPARE(uris.size(), reasons.size());
        portal.answer(0, uris);
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        const auto storedFailures = [&] {
            QMap<QString, QString> found;
            const QDir folder(app.dataFolder() + QStringLiteral("/documents"));
            for (const QString &id : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QJsonObject meta = QJsonDocument::fromJson(readAll(folder.filePath(id + QStringLiteral("/metadata.json")))).object();
                if (meta.contains(QStringLiteral("lastError")))
                    found.insert(meta.value(QStringLiteral("title")).toString(), meta.value(QStringLiteral("lastError")).toString());
            }
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(storedFailures().size(), reasons.size(), 120000);
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
            QCOMPARE(storedFailures().value(it.key()), QStringLiteral("Import failed: ") + it.value().second);
        // The rows the list shows, title and reason; the arrows bring the others into view.
        QMap<QString, QString> said;
        const auto look = [&] {
            QString title;
            for (const QJsonValue &value : app.items()) {
                const QJsonObject item = value.toObject();
                const QString path = item.value(QStringLiteral("path")).toString();
                if (path.endsWith(QLatin1String("documentRow/row_failed/documentTitle")))
                    title = item.value(QStringLiteral("text")).toString();
                else if (path.endsWith(QLatin1String("documentRow/row_failed/documentError")) && !title.isEmpty())
                    said.insert(std::exchange(title, QString()), item.value(QStringLiteral("text")).toString());
            }
        };
        QVERIFY2(app.waitFor(QStringLiteral("row_failed/documentError")), app.describe(QStringLiteral("documentRow")).constData());
        // (the first failed row, selected: its reason readable on the selection's tint)
        QVERIFY(app.click(QStringLiteral("row_failed/documentTitle")));
        QVERIFY2(app.waitFor(QStringLiteral("row_failed/documentCheckbox"),
                             [](const QJsonObject &item) { return item.value(QStringLiteral("checked")).toBool(); }),
                 app.describe(QStringLiteral("row_failed")).constData());
        QVERIFY(app.readable(QStringLiteral("row_failed/documentError")));
        for (int press = 0; press < 2 * reasons.size() && said.size() < reasons.size(); ++press) {
            const qsizetype before = said.size();
            (void)QTest::qWaitFor([&] { look(); return said.size() > before; }, 2000);
            QVERIFY(app.key(QStringLiteral("Down")));
        }
        QCOMPARE(said.keys(), reasons.keys());
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
            QCOMPARE(said.value(it.key()), it.value().first);
        QCOMPARE(app.stop(), 0);
    }

    // Imports whose index write a crash or a kill cut short (the index follows a batch a moment
    // later): at the next start the documents are in the library and its index all the same. An
    // import the kill caught while it copied (a folder with its partial copy alone, or not even
    // that) is removed.
    void documentsTheIndexMissesComeBackAtStart()
    {
        WithChooser chooser;
        auto &[portal, app] = chooser;
        if (!chooser.open())
            return;
        const QString documents = app.homeFolder() + QStringLiteral("/Documents");
        portal.answer(0, {QUrl::fromLocalFile(documents + QStringLiteral("/Quarterly plan.pdf")).toString(),
                          QUrl::fromLocalFile(documents + QStringLiteral("/notes.md")).toString(),
                          QUrl::fromLocalFile(documents + QStringLiteral("/Archive/old minutes.txt")).toString()});
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("3 documents"), 60000),
                 app.describe(QStringLiteral("documentCount")).constData());
        QCOMPARE(app.stop(), 0);
        const QMap<QString, QByteArray> library = wholeLibraryOnDisk(app);
        QCOMPARE(library.size(), 3);

        // What the index held before the batch's last two came in.
        const QString indexPath = app.dataFolder() + QStringLiteral("/documents.json");
        QJsonObject index = QJsonDocument::fromJson(readAll(indexPath)).object();
        const QJsonArray rows = index.value(QStringLiteral("documents")).toArray();
        index.insert(QStringLiteral("documents"), QJsonArray{rows.first()});
        QFile file(indexPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(index).toJson());
        file.close();
        const QDir folders(app.dataFolder() + QStringLiteral("/documents"));
        const QString cutShort = QStringLiteral("doc_1765000000000_0badc0de"), empty = QStringLiteral("doc_1765000000001_0badc0df");
        QVERIFY(folders.mkpath(cutShort) && folders.mkpath(empty));
        QFile partial(folders.filePath(cutShort + QStringLiteral("/content.md.part")));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("# Half of a docu");
        partial.close();

        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("3 documents")),
                 app.describe(QStringLiteral("documentCount")).constData());
        // (the count comes with the list; its rows are laid out a frame or more later)
        for (const QString &title : library.keys())
            QTRY_VERIFY2_WITH_TIMEOUT(app.find(QStringLiteral("documentTitle"),
                                               [&](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == title; }),
                                      qPrintable(title + QStringLiteral(" not among: ") + app.describe(QStringLiteral("documentTitle"))), 10000);
        QCOMPARE(app.stop(), 0);
        QCOMPARE(wholeLibraryOnDisk(app), library);
        QVERIFY2(!folders.exists(cutShort) && !folders.exists(empty), qPrintable(folders.entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(u' ')));
        QVERIFY2(app.output().contains("Removed 2 unfinished document imports"), app.output().right(3000).constData());
    }

    // An indexing run whose outcome cannot be written (the document's metadata.json is in the
    // way): the row says the indexing failed and why, not "Indexed" until the next start.
    void indexingThatCannotBeSavedIsShownFailed()
    {
        WithChooser chooser;
        auto &[portal, app] = chooser;
        if (!chooser.open())
            return;
        portal.answer(0, {QUrl::fromLocalFile(app.homeFolder() + QStringLiteral("/Documents/notes.md")).toString()});
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitFor(QStringLiteral("row_indexed/documentTitle"), {}, 60000), app.describe(QStringLiteral("documentRow")).constData());

        const QDir folder(app.dataFolder() + QStringLiteral("/documents"));
        const QStringList ids = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(ids.size(), 1);
        const QString metadata = folder.filePath(ids.first() + QStringLiteral("/metadata.json"));
        QVERIFY(QFile::remove(metadata));
        QVERIFY(QDir().mkpath(metadata + QStringLiteral("/in the way")));

        QVERIFY(app.click(QStringLiteral("row_indexed/documentActionButton")));
        QVERIFY(app.click(QStringLiteral("documentMenuReindex")));
        const auto failed = [](const QJsonObject &item) {
            return item.value(QStringLiteral("text")).toString().startsWith(QLatin1String("Cannot write metadata.json: "));
        };
        QVERIFY2(QTest::qWaitFor([&] { return app.find(QStringLiteral("row_failed/documentError"), failed).has_value(); }, 60000),
                 [&] {
                     QByteArrayList said;
                     for (const QByteArray &line : app.output().split('\n'))
                         if (line.contains("Queue") || line.contains("ndex") || line.contains("write"))
                             said.append(line);
                     return said.join('\n').right(1500);
                 }().constData());
        QVERIFY(app.readable(QStringLiteral("row_failed/documentError")));
        // settled: it stays failed, never turns "Indexed"
        QVERIFY(app.settled(QStringLiteral("row_failed/documentError"), failed));
        QVERIFY(!app.find(QStringLiteral("row_indexed")));
        QCOMPARE(app.stop(), 0);
    }

    // A portal without a file chooser (the call fails): the tab's own dialog opens instead.
    void portalWithoutFileChooserFallsBack()
    {
        WithChooser chooser;
        auto &[portal, app] = chooser;
        portal.failWith(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        if (!chooser.open())
            return;
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitFor(QStringLiteral("fileDialogListView")), app.output().constData());
        QCOMPARE(portal.calls().size(), 1);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstImportDialogWindow)
#include "tst_importdialog_window.moc"
