#include "AppDriver.h"
#include "FileStorageManager.h"
#include "KnowledgeApp.h"
#include "LlamaStandIn.h"
#include "RecordsRepository.h"
#include "TestDocuments.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

// The documents tab of the knowledge base in the real application: a PDF imported through the file
// picker, files dragged from another program (a real XDND drag) onto the screen's header and onto
// the tab, and a deletion; each time what the row shows, the library on disk and the vectors that
// landed in the sqlite-vec database, embedded with the generated model. Then an imported document
// used by an analysis of a recording.
class TstDocumentsWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /** The library's document with this title, from its metadata on disk. */
    static QJsonObject documentOnDisk(AppDriver &app, const QString &title)
    {
        const QDir folder(app.dataFolder() + QStringLiteral("/documents"));
        for (const QString &id : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QJsonObject meta = QJsonDocument::fromJson(readAll(folder.filePath(id + QStringLiteral("/metadata.json")))).object();
            if (meta.value(QStringLiteral("title")).toString() == title)
                return meta;
        }
        return {};
    }

    /** Vectors stored for the document, and the length of the shortest (768 expected). */
    static QPair<int, int> vectorsOf(AppDriver &app, const QString &documentId)
    {
        sqlite3 *db = nullptr;
        QPair<int, int> result{-1, -1};
        const QByteArray path = QFile::encodeName(app.dataFolder() + QStringLiteral("/rag/embeddings.db"));
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_load_extension(db, QUILM_VEC0, "sqlite3_vec_init", nullptr) == SQLITE_OK
                && sqlite3_prepare_v2(db,
                                      "SELECT COUNT(*), COALESCE(MIN(vec_length(c.embedding)), 0) FROM chunks c "
                                      "JOIN chunk_metadata m ON m.id = c.rowid WHERE m.document_id = ?",
                                      -1, &stmt, nullptr)
                       == SQLITE_OK) {
                const QByteArray id = documentId.toUtf8();
                sqlite3_bind_text(stmt, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) == SQLITE_ROW)
                    result = {sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1)};
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return result;
    }

    /** The visible item under @p pathSuffix showing @p text. */
    static std::optional<QJsonObject> withText(AppDriver &app, const QString &pathSuffix, const QString &text, int timeoutMs = 60000)
    {
        std::optional<QJsonObject> found;
        (void)QTest::qWaitFor([&] {
            found = app.find(pathSuffix, [&text](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == text; });
            return found.has_value();
        }, timeoutMs);
        return found;
    }

    /**
     * Opens the file picker's location field (Ctrl+L) and waits until it shows, holding the
     * folder's path (selected, so typing replaces it): keys sent before would go elsewhere.
     */
    static bool openLocationField(AppDriver &app)
    {
        if (!app.key(QStringLiteral("ctrl+l")))
            return false;
        return QTest::qWaitFor([&] {
            for (const QJsonValue &v : app.items()) {
                const QJsonObject item = v.toObject();
                const QString type = item.value(QStringLiteral("type")).toString();
                if ((type == QLatin1String("TextField") || type == QLatin1String("QQuickTextField"))
                    && item.value(QStringLiteral("text")).toString().startsWith(QLatin1Char('/')))
                    return true;
            }
            return false;
        }, 15000);
    }

    /**
     * Picks @p path with the import button's file picker, typed into its location field, and waits
     * until the picker has closed. With @p pickerShot, a screenshot of the open picker by that name.
     */
    static void importThroughPicker(AppDriver &app, const QString &path, const QString &pickerShot = {})
    {
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        QVERIFY2(app.waitFor(QStringLiteral("fileDialogListView")), app.output().constData());
        if (!pickerShot.isEmpty())
            QVERIFY(app.screenshot(pickerShot));
        QVERIFY2(openLocationField(app), app.describe(QStringLiteral("fileDialog")).constData());
        // the location field opens with the folder's path selected: typing replaces it
        QVERIFY(app.type(path));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("fileDialogListView")), 15000);
    }

    /** Starts the application and opens the knowledge base's documents tab. Check QTest::currentTestFailed() after it. */
    static void openDocumentsTab(AppDriver &app)
    {
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("tab_documents")));
    }

    /**
     * The language model of @p app's analyses is @p standIn's (the model file where the application
     * looks for one), and its library holds one recording, "Supplier call", of @p said.
     */
    static void withSupplierCall(AppDriver &app, LlamaStandIn &standIn, const QString &said)
    {
        standIn.addTo(app.environment());
        QVERIFY(QDir().mkpath(app.dataFolder() + QStringLiteral("/Models")));
        QVERIFY(QFile::copy(standIn.modelFile(), app.dataFolder() + QStringLiteral("/Models/standin.gguf")));
        FileStorageManager storage(app.dataFolder());
        RecordsRepository repo(&storage);
        VoiceRecord call{.id = QStringLiteral("rec_1700000300_AAAAAAAA"), .title = QStringLiteral("Supplier call"),
                         .createdAt = QDateTime::fromSecsSinceEpoch(1700000300, Qt::UTC)};
        call.language = QStringLiteral("en");
        call.transcriptionBubbles << TranscriptionBubble(AudioSource::Speaker, said, 0, 900, 0, 0);
        QVERIFY(!storage.createRecordingDirectory(call.id).isEmpty());
        QVERIFY(repo.saveRecord(call));
    }

    static bool xdotool(const QStringList &arguments) { return TestSupport::run(QStringLiteral("xdotool"), arguments) == 0; }

    /**
     * Drags @p files from our drag source onto the middle of @p target, checks @p whileHovering
     * before letting go, and returns the drop action the source was told (0: refused).
     */
    int dragOnto(const QStringList &files, const QJsonObject &target, const std::function<void()> &whileHovering)
    {
        QProcess source;
        source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        source.start(QStringLiteral(QUILM_DRAGSOURCE), QStringList{QStringLiteral("--at"), QStringLiteral("1180,700")} + files);
        if (!source.waitForStarted() || !QTest::qWaitFor([&] { return source.canReadLine(); }, 15000)
            || source.readLine().trimmed() != "ready")
            return -1;
        const QString window = target.value(QStringLiteral("window")).toString();
        const int x = target.value(QStringLiteral("x")).toInt() + target.value(QStringLiteral("width")).toInt() / 2;
        const int y = target.value(QStringLiteral("y")).toInt() + target.value(QStringLiteral("height")).toInt() / 2;
        // press on the source, leave it in a few steps, then hover over the target
        xdotool({QStringLiteral("mousemove"), QStringLiteral("1220"), QStringLiteral("740"), QStringLiteral("mousedown"), QStringLiteral("1")});
        if (!QTest::qWaitFor([&] { return source.canReadLine(); }, 15000) || source.readLine().trimmed() != "dragging")
            return -1;
        for (int step = 1; step <= 4; ++step) {
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x - 40 + step * 8),
                     QString::number(y - 20 + step * 4)});
            QTest::qWait(150);
        }
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y)});
        QTest::qWait(300);
        whileHovering();
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        if (!QTest::qWaitFor([&] { return source.canReadLine(); }, 15000))
            return -1;
        const QByteArray line = source.readLine().trimmed();
        source.waitForFinished(5000);
        return line.startsWith("dropped ") ? line.mid(8).toInt() : -1;
    }

    QString pdf(const QString &name, const QStringList &pages)
    {
        const QString path = m_files.filePath(name);
        return TestDocuments::writePdf(path, pages) ? path : QString();
    }
    QString text(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(QFile::exists(QStringLiteral(QUILM_DRAGSOURCE)));
    }

    void importDropAndDelete()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        // the drop path's lines are at debug level
        app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quilm.app.General.debug=true"));

        const QString plan = pdf(QStringLiteral("Quarterly plan.pdf"), {QStringLiteral("Revenue target for the third quarter is four million."),
                                                                       QStringLiteral("Hiring: two engineers and one designer.")});
        const QString terms = pdf(QStringLiteral("Supplier terms.pdf"), {QStringLiteral("Payment within thirty days of delivery.")});
        const QString memo = text(QStringLiteral("memo.rtf"), "{\\rtf1 Not a document kind we read.}");
        const QString roadmap = text(QStringLiteral("ROADMAP.MD"), "# Roadmap\n\n## June\nShip the offline mode.\n");
        QVERIFY(!plan.isEmpty() && !terms.isEmpty() && !memo.isEmpty() && !roadmap.isEmpty());
        const QString unsupportedKind = QStringLiteral("This kind of file cannot be imported: the library takes PDF, text and Markdown files.");

        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitForText(QStringLiteral("knowledgeBaseScreen/screenHeader/titleText"), QStringLiteral("Knowledge Base")));

        // On the recordings tab the screen refuses a file drag: no highlight, nothing imported.
        const std::optional<QJsonObject> header = app.waitFor(QStringLiteral("knowledgeBaseScreen/screenHeader"));
        QVERIFY(header);
        QCOMPARE(dragOnto({plan}, *header, [&] {
                     QTest::qWait(500);
                     QVERIFY(!app.find(QStringLiteral("documentDropOverlay")));
                 }),
                 0);

        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/emptyState/emptyTitle"), QStringLiteral("No documents")));
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("0 documents")));
        QVERIFY(!QDir(app.dataFolder() + QStringLiteral("/documents")).exists()
                || QDir(app.dataFolder() + QStringLiteral("/documents")).isEmpty());
        QVERIFY(app.screenshot(QStringLiteral("documents-empty.png")));

        // 1. The import button's file picker: the path typed into its location field.
        importThroughPicker(app, plan, QStringLiteral("documents-picker.png"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("Quarterly plan")),
                 app.describe(QStringLiteral("documentRow")).constData());
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("1 document")));
        const QJsonObject planDoc = documentOnDisk(app, QStringLiteral("Quarterly plan"));
        QCOMPARE(planDoc.value(QStringLiteral("originalFilename")).toString(), QStringLiteral("Quarterly plan.pdf"));
        QVERIFY(planDoc.contains(QStringLiteral("indexedAt")));
        const int planChunks = planDoc.value(QStringLiteral("chunkCount")).toInt();
        QVERIFY(planChunks > 0);
        QCOMPARE(vectorsOf(app, planDoc.value(QStringLiteral("id")).toString()), qMakePair(planChunks, 768));
        QCOMPARE(readAll(app.dataFolder() + QStringLiteral("/documents/") + planDoc.value(QStringLiteral("id")).toString()
                         + QStringLiteral("/content.pdf")),
                 readAll(plan));
        QVERIFY(app.output().contains("📋 Queue: Completed Quarterly plan"));

        // 2. Dropped on the screen's header: the screen's highlight, then imported and indexed
        //    directly; the rich-text file gets a row that says the library cannot read it.
        QCOMPARE(dragOnto({terms, memo}, *app.find(QStringLiteral("knowledgeBaseScreen/screenHeader")), [&] {
                     QVERIFY2(app.waitFor(QStringLiteral("knowledgeBaseScreen/documentDropOverlay")), app.output().constData());
                     QVERIFY(!app.find(QStringLiteral("tabDropOverlay")));
                     QVERIFY(app.screenshot(QStringLiteral("documents-drop-screen.png")));
                 }),
                 int(Qt::CopyAction));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("knowledgeBaseScreen/documentDropOverlay")), 10000);
        QVERIFY(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("Supplier terms")));
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("📂 Indexed: Supplier terms"), 30000);
        QVERIFY(app.output().contains("📂 Unsupported: rtf"));
        QVERIFY(app.output().contains("📂 Processing 2 files"));
        QVERIFY2(app.waitForText(QStringLiteral("importRow_0/importError"), unsupportedKind), app.describe(QStringLiteral("importRow")).constData());
        QCOMPARE(app.find(QStringLiteral("importRow_0/importName"))->value(QStringLiteral("text")).toString(), QStringLiteral("memo.rtf"));
        QVERIFY(app.screenshot(QStringLiteral("documents-drop-unsupported.png")));
        {
            const QImage window = app.grab();
            const double ratio = TestSupport::textContrast(window, *app.find(QStringLiteral("importRow_0/importError")));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("refused kind's text contrast %1:1").arg(ratio, 0, 'f', 2)));
        }
        QVERIFY(app.click(QStringLiteral("importRow_0/dismissImportButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("importRow_0")), 10000);
        QVERIFY(!app.output().contains("📋 Queue: Completed Supplier terms"));
        const QJsonObject termsDoc = documentOnDisk(app, QStringLiteral("Supplier terms"));
        QVERIFY(termsDoc.value(QStringLiteral("chunkCount")).toInt() > 0);
        QCOMPARE(vectorsOf(app, termsDoc.value(QStringLiteral("id")).toString()),
                 qMakePair(termsDoc.value(QStringLiteral("chunkCount")).toInt(), 768));
        QVERIFY(documentOnDisk(app, QStringLiteral("memo")).isEmpty());

        // 3. Dropped on the tab's list: the tab's own highlight, and the import queue indexes it;
        //    the slides beside it are refused on a row of their own.
        const QString slides = text(QStringLiteral("slides.pptx"), "PK not a document kind we read");
        QCOMPARE(dragOnto({roadmap, slides}, *app.find(QStringLiteral("documentsTab/documentList")), [&] {
                     QVERIFY2(app.waitFor(QStringLiteral("documentsTab/tabDropOverlay")), app.output().constData());
                     QVERIFY(!app.find(QStringLiteral("knowledgeBaseScreen/documentDropOverlay")));
                 }),
                 int(Qt::CopyAction));
        QVERIFY(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("ROADMAP")));
        QVERIFY2(app.waitForText(QStringLiteral("importRow_0/importError"), unsupportedKind), app.describe(QStringLiteral("importRow")).constData());
        QCOMPARE(app.find(QStringLiteral("importRow_0/importName"))->value(QStringLiteral("text")).toString(), QStringLiteral("slides.pptx"));
        QVERIFY(app.click(QStringLiteral("importRow_0/dismissImportButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("importRow_0")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("📋 Queue: Completed ROADMAP"), 30000);
        const QJsonObject roadmapDoc = documentOnDisk(app, QStringLiteral("ROADMAP"));
        QCOMPARE(roadmapDoc.value(QStringLiteral("fileType")).toString(), QStringLiteral("markdown"));
        QCOMPARE(vectorsOf(app, roadmapDoc.value(QStringLiteral("id")).toString()).first, roadmapDoc.value(QStringLiteral("chunkCount")).toInt());
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("3 documents")));
        QVERIFY(app.screenshot(QStringLiteral("documents-three.png")));

        // 4. Select the supplier terms, Delete, confirm: the row, the folder and the vectors go.
        const std::optional<QJsonObject> termsTitle = app.settled(QStringLiteral("documentTitle"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("text")).toString() == QLatin1String("Supplier terms");
        });
        QVERIFY(termsTitle);
        QVERIFY(app.clickAt(*termsTitle));
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY(app.key(QStringLiteral("Delete")));
        QVERIFY(app.waitForText(QStringLiteral("deleteMessage"), QStringLiteral("1 document will be deleted permanently.")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("2 documents")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("documentsTab/selectionToolbar")), 10000);
        const QString termsId = termsDoc.value(QStringLiteral("id")).toString();
        QVERIFY(!QDir(app.dataFolder() + QStringLiteral("/documents/") + termsId).exists());
        QCOMPARE(vectorsOf(app, termsId).first, 0);
        QCOMPARE(vectorsOf(app, planDoc.value(QStringLiteral("id")).toString()).first, planChunks);
        const QByteArray index = readAll(app.dataFolder() + QStringLiteral("/documents.json"));
        QVERIFY(index.contains("Quarterly plan") && index.contains("ROADMAP") && !index.contains("Supplier terms"));

        // 5. Dropped files that cannot come in say why on their own rows: a copy of a document in
        //    the library, and a text file too large for the indexer (refused before any copy).
        const QString copy = text(QStringLiteral("Plan copy.pdf"), readAll(plan));
        const QString huge = m_files.filePath(QStringLiteral("Huge log.txt"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(40'000'000)); // sparse: no disk space, no time
        }
        const QStringList foldersBefore = QDir(app.dataFolder() + QStringLiteral("/documents")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(dragOnto({copy, huge}, *app.find(QStringLiteral("knowledgeBaseScreen/screenHeader")), [] {}), int(Qt::CopyAction));
        QVERIFY2(app.waitForText(QStringLiteral("importRow_0/importError"), QStringLiteral("Document already exists: Quarterly plan"))
                     || app.waitForText(QStringLiteral("importRow_1/importError"), QStringLiteral("Document already exists: Quarterly plan")),
                 app.describe(QStringLiteral("importRow")).constData());
        const auto tooLarge = withText(app, QStringLiteral("importError"), QStringLiteral("Import failed: The text file is larger than 32.0 MB"));
        QVERIFY2(tooLarge, app.describe(QStringLiteral("importRow")).constData());
        QVERIFY(app.screenshot(QStringLiteral("documents-drop-failed.png")));
        QCOMPARE(QDir(app.dataFolder() + QStringLiteral("/documents")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), foldersBefore);
        QVERIFY(app.click(QStringLiteral("importRow_0/dismissImportButton")));
        QVERIFY(app.click(QStringLiteral("importRow_0/dismissImportButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("importRow_0")), 10000);
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/statusBar/documentCount"), QStringLiteral("2 documents")));

        QCOMPARE(app.stop(), 0);

        // The library is the user's alone: the data folder (made before the start, by the model's
        // set-up, and closed at start), the documents, their copies and the index.
        QCOMPARE(QFileInfo(app.dataFolder()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QStringList open = TestSupport::openToOthers(
            {app.dataFolder() + QStringLiteral("/documents"), app.dataFolder() + QStringLiteral("/documents.json")});
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
    }

    /** The resident memory of @p pid and of its children, in bytes (0 once it is gone). */
    static qint64 residentWithChildren(qint64 pid)
    {
        auto resident = [](const QString &id) {
            QFile status(QStringLiteral("/proc/%1/status").arg(id));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(0);
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
            }
            return qint64(0);
        };
        qint64 total = resident(QString::number(pid));
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    total += resident(QString::fromLatin1(child.trimmed()));
        }
        return total;
    }

    // Files of a few kilobytes that cost minutes and gigabytes to read: a PDF whose forms draw each
    // other twice, 24 deep (16 million lines of text), and Markdown of 400 000 underscores (86 s
    // to render). Each is refused on its own row with the reason, within bounded time and memory,
    // and the application goes on (the next import is read).
    void documentsTooComplexToReadAreRefused()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        const QString forms = m_files.filePath(QStringLiteral("Nested forms.pdf"));
        QVERIFY(TestDocuments::writeNestedFormPdf(forms, 24));
        QVERIFY(QFileInfo(forms).size() < 8000);
        // two runs of emphasis delimiters around a letter: the renderer pairs them up one by one
        const QString underscores = text(QStringLiteral("Underscores.md"), QByteArray(200'000, '_') + 'a' + QByteArray(200'000, '_'));
        const QString fine = text(QStringLiteral("Fine notes.md"), "# Notes\n\nThe supplier delivers on Monday.\n");
        QVERIFY(!underscores.isEmpty() && !fine.isEmpty());

        openDocumentsTab(app);
        QVERIFY(app.waitForText(QStringLiteral("documentsTab/emptyState/emptyTitle"), QStringLiteral("No documents")));
        const qint64 pid = app.process().processId();
        const qint64 before = residentWithChildren(pid);
        QElapsedTimer clock;
        clock.start();
        importThroughPicker(app, forms);
        importThroughPicker(app, underscores);
        importThroughPicker(app, fine);

        // Both refusals shown on their rows, the memory watched all the while.
        const QString refusal = QStringLiteral("Import failed: The document is too complex to read: ");
        qint64 peak = 0;
        QStringList shown;
        (void)QTest::qWaitFor([&] {
            peak = std::max(peak, residentWithChildren(pid));
            shown.clear();
            for (const QJsonValue &v : app.items()) {
                const QJsonObject item = v.toObject();
                if (item.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("documentRow/row_failed/documentError")))
                    shown << item.value(QStringLiteral("text")).toString();
            }
            return shown.size() == 2;
        }, 240000);
        const qint64 elapsed = clock.elapsed();
        qInfo().noquote() << QStringLiteral("refused in %1 s; memory %2 MB before, %3 MB at most (with the reader)")
                                 .arg(elapsed / 1000.0).arg(before >> 20).arg(peak >> 20);
        QVERIFY2(shown.size() == 2, app.describe(QStringLiteral("documentRow")).constData());
        for (const QString &text : std::as_const(shown))
            QVERIFY2(text.startsWith(refusal), qPrintable(text));
        QVERIFY(app.screenshot(QStringLiteral("documents-too-complex.png")));
        QVERIFY(app.readable(QStringLiteral("row_failed/documentError")));
        for (const QString &title : {QStringLiteral("Nested forms"), QStringLiteral("Underscores")}) {
            const QJsonObject stored = documentOnDisk(app, title);
            QVERIFY2(stored.value(QStringLiteral("lastError")).toString().startsWith(refusal), qPrintable(title));
            QVERIFY(!stored.contains(QStringLiteral("indexedAt")));
        }
        // Generous bounds: minutes and gigabytes without them (189 s and 1.2 GB for the PDF at 18 deep).
        QVERIFY2(elapsed < 120000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY2(peak - before < (qint64(1200) << 20), qPrintable(QStringLiteral("%1 MB more").arg((peak - before) >> 20)));
        QVERIFY2(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("Fine notes")),
                 app.describe(QStringLiteral("documentRow")).constData());
        QCOMPARE(app.stop(), 0);
    }

    // Ctrl+Q while a long document is being embedded: the quit stops the indexer and waits for its
    // thread, so the process never ends under it (it crashed in most such quits). Repeated, as the
    // crash depends on where the worker is when the application goes; the stopped document stays
    // unindexed, not failed, and each next start indexes it again from the status bar.
    void quitWhileADocumentIsIndexed()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quilm.app.General.debug=true"));
        QByteArray body;
        for (int i = 0; body.size() < 3'000'000; ++i)
            body += QStringLiteral("Paragraph %1 of the long handbook: the supplier delivers %2 crates on day %3.\n")
                        .arg(i).arg(i * 7 % 113).arg(i % 31).toUtf8();
        const QString handbook = text(QStringLiteral("Long handbook.txt"), body);
        QVERIFY(!handbook.isEmpty());

        constexpr int rounds = 6;
        for (int round = 0; round < rounds; ++round) {
            const qsizetype seen = app.output().size();
            openDocumentsTab(app);
            if (QTest::currentTestFailed())
                return;
            if (round == 0) {
                importThroughPicker(app, handbook);
                if (QTest::currentTestFailed())
                    return;
            } else {
                QVERIFY2(app.click(QStringLiteral("documentsTab/statusBar/indexAllButton")), app.describe(QStringLiteral("statusBar")).constData());
            }
            // Embedding has begun: the chunks are made and the row shows the run.
            if (!QTest::qWaitFor([&] { return app.output().mid(seen).contains("Created "); }, 60000))
                qWarning().noquote() << app.output().mid(seen).right(6000);
            QVERIFY(app.output().mid(seen).contains("Created "));
            QVERIFY2(app.waitFor(QStringLiteral("documentRow/row_indexing")), app.describe(QStringLiteral("documentRow")).constData());
            QTest::qWait(round * 150); // a different point of the run each time
            const int exitCode = app.quitBy(QStringLiteral("ctrl+q"), 30000);
            const QByteArray output = app.output().mid(seen);
            QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("round %1 ended with %2:\n").arg(round).arg(exitCode)
                                               + QString::fromUtf8(output.right(6000))));
            QVERIFY2(output.contains("App termination cleanup complete"), output.right(4000).constData());
            QVERIFY2(!output.contains("did not finish in time"), output.right(4000).constData());
            QVERIFY2(!output.contains("📋 Queue: Completed Long handbook"), "the document finished before the quit: make it longer");
            const QJsonObject stored = documentOnDisk(app, QStringLiteral("Long handbook"));
            QVERIFY(!stored.isEmpty());
            QVERIFY(!stored.contains(QStringLiteral("indexedAt")));
            QVERIFY2(!stored.contains(QStringLiteral("lastError")), qPrintable(stored.value(QStringLiteral("lastError")).toString()));
        }
    }

    // A document imported through the file picker is what the knowledge base gives an analysis of
    // a recording: the language model (the stand-in server) receives its passage under its title.
    void importedDocumentReachesAnAnalysis()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        LlamaStandIn standIn;
        standIn.setBehaviour({{QStringLiteral("content"), QStringLiteral("Pay the supplier within thirty days.")}});
        const QString sentence = QStringLiteral("Payment is due within thirty days of delivery.");
        withSupplierCall(app, standIn, sentence);
        const QString terms = text(QStringLiteral("Supplier terms.txt"), sentence.toUtf8());
        QVERIFY(!terms.isEmpty());

        openDocumentsTab(app);
        importThroughPicker(app, terms);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("Supplier terms")),
                 app.describe(QStringLiteral("documentRow")).constData());

        QVERIFY(app.click(QStringLiteral("tab_recordings")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Supplier call")));
        QVERIFY(app.scrollIntoView(QStringLiteral("analysisChip_summary"), QStringLiteral("recordDetail")));
        QVERIFY(app.click(QStringLiteral("analysisChip_summary")));
        QTRY_VERIFY_WITH_TIMEOUT(!standIn.prompts().isEmpty(), 60000);
        const QString prompt = standIn.prompts().first();
        QVERIFY2(prompt.contains(QStringLiteral("RELEVANT PAST CONVERSATIONS:\n\n[1] Document \"Supplier terms\":\n") + sentence + u'\n'),
                 qPrintable(prompt));
        QVERIFY2(app.waitFor(QStringLiteral("analysisText"),
                             [](const QJsonObject &item) {
                                 return item.value(QStringLiteral("text")).toString().contains(QStringLiteral("Pay the supplier"));
                             },
                             30000),
                 app.describe(QStringLiteral("analysis")).constData());
        QVERIFY(app.screenshot(QStringLiteral("documents-analysis.png")));
        QCOMPARE(app.stop(), 0);
    }

    // A text file of words without a single full stop: its chunks stay within the knowledge base's
    // bound, so what retrieval puts into a prompt does too: the analysis of a recording sends the
    // language model (the stand-in server) a request of a few thousand characters with the
    // document's passages in it. Before, the whole text was one chunk and every prompt carried it.
    void textWithoutSentenceEndsKeepsPromptsWithinTheContext()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        LlamaStandIn standIn;
        standIn.setBehaviour({{QStringLiteral("content"), QStringLiteral("Crates go to dock four.")}});
        withSupplierCall(app, standIn, QStringLiteral("the supplier log shows crates delivered"));
        QByteArray words;
        for (int i = 0; words.size() < 1'000'000; ++i)
            words += QStringLiteral("crate%1 delivered to dock%2 ").arg(i % 997).arg(i % 13).toUtf8();
        const QString log = text(QStringLiteral("Supplier log.txt"), words);
        QVERIFY(!log.isEmpty());

        openDocumentsTab(app);
        importThroughPicker(app, log);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("Supplier log"), 240000),
                 app.describe(QStringLiteral("documentRow")).constData());
        const QJsonObject stored = documentOnDisk(app, QStringLiteral("Supplier log"));
        QVERIFY2(stored.value(QStringLiteral("chunkCount")).toInt() >= 600, qPrintable(QString::number(stored.value(QStringLiteral("chunkCount")).toInt())));

        QVERIFY(app.click(QStringLiteral("tab_recordings")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Supplier call")));
        QVERIFY(app.scrollIntoView(QStringLiteral("analysisChip_summary"), QStringLiteral("recordDetail")));
        QVERIFY(app.click(QStringLiteral("analysisChip_summary")));
        QTRY_VERIFY_WITH_TIMEOUT(!standIn.prompts().isEmpty(), 60000);
        const QString prompt = standIn.prompts().first();
        QVERIFY2(prompt.contains(QStringLiteral("[1] Document \"Supplier log\":\n")) && prompt.contains(QStringLiteral(" delivered to dock")), qPrintable(prompt.left(2000)));
        // the system and user prompts within the bound of a request (7000), with the chat markup
        QVERIFY2(prompt.size() < 7300, qPrintable(QString::number(prompt.size())));
        QVERIFY2(app.waitFor(QStringLiteral("analysisText"),
                             [](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString().contains(QStringLiteral("dock four")); },
                             30000),
                 app.describe(QStringLiteral("analysis")).constData());
        QVERIFY2(app.output().contains("AnalysisGenerator: Retrieved RAG context for summary"), app.output().right(4000).constData());
        QVERIFY(app.screenshot(QStringLiteral("documents-long-text-analysis.png")));
        QCOMPARE(app.stop(), 0);
    }

    // A large file picked, then the tab left at once while it is still being copied: the copy ends
    // in the library and the document is indexed all the same, which the tab shows on return.
    void documentLeftWhileCopyingIsIndexed()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        const QString large = m_files.filePath(QStringLiteral("Large scan.pdf"));
        QVERIFY(TestDocuments::writePaddedPdf(large, QStringLiteral("Warehouse inventory of the spring season."), qint64(400) << 20));

        openDocumentsTab(app);
        importThroughPicker(app, large);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.click(QStringLiteral("tab_recordings")));
        // Still being copied when the tab went: no document in the library yet.
        const QString documents = app.dataFolder() + QStringLiteral("/documents.json");
        QVERIFY2(!QFile::exists(documents) || !readAll(documents).contains("Large scan"), "the copy ended before the tab was left: make the file larger");

        QTRY_VERIFY_WITH_TIMEOUT(documentOnDisk(app, QStringLiteral("Large scan")).contains(QStringLiteral("indexedAt")), 60000);
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY2(withText(app, QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("Large scan")),
                 app.describe(QStringLiteral("documentRow")).constData());
        QCOMPARE(app.stop(), 0);
    }

    // Ctrl+Q as soon as a long document's text is read, while it is being cut into chunks (or
    // embedded): the worker stops at once and the quit ends within its bound.
    void quitWhileALongDocumentIsCut()
    {
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quilm.app.General.debug=true"));
        QByteArray body;
        for (int i = 0; body.size() < 30'000'000; ++i)
            body += QStringLiteral("Item %1. Crates %2. Day %3. ").arg(i).arg(i * 7 % 113).arg(i % 31).toUtf8();
        const QString ledger = text(QStringLiteral("Ledger.txt"), body);
        QVERIFY(!ledger.isEmpty());

        openDocumentsTab(app);
        importThroughPicker(app, ledger);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(QTest::qWaitFor([&] { return app.output().contains("Parsed "); }, 120000), app.output().right(4000).constData());
        const int exitCode = app.quitBy(QStringLiteral("ctrl+q"), 30000);
        const QByteArray output = app.output();
        if (exitCode != 0 || !output.contains("App termination cleanup complete"))
            qWarning().noquote() << output.right(6000);
        QVERIFY2(exitCode == 0, output.right(4000).constData());
        QVERIFY2(output.contains("App termination cleanup complete"), output.right(4000).constData());
        QVERIFY2(!output.contains("did not finish in time"), output.right(4000).constData());
        const QJsonObject stored = documentOnDisk(app, QStringLiteral("Ledger"));
        QVERIFY(!stored.contains(QStringLiteral("indexedAt")));
        QVERIFY2(!stored.contains(QStringLiteral("lastError")), qPrintable(stored.value(QStringLiteral("lastError")).toString()));
    }
};

QTEST_MAIN(TstDocumentsWindow)
#include "tst_documents_window.moc"
