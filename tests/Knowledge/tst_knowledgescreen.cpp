#include "AppDriver.h"
#include "ContrastCheck.h"
#include "KnowledgeApp.h"
#include "DocumentRepository.h"
#include "FileStorageManager.h"
#include "HubFake.h"
#include "RecordsRepository.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The knowledge base screen in the real application: reached from the control panel, its tabs,
// the indexing status bar indexing saved recordings with the generated model, the memory switch,
// and the model's download from a local hub at the first start.
class TstKnowledgeScreen : public QObject
{
    Q_OBJECT

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    /** The colour text is drawn in at @p item: the pixel that differs most from the region's most common one. */
    static QColor inkOf(const QImage &image, const QJsonObject &item)
    {
        const QRect region = QRect(item[QStringLiteral("x")].toInt(), item[QStringLiteral("y")].toInt(), item[QStringLiteral("width")].toInt(),
                                   item[QStringLiteral("height")].toInt()).intersected(image.rect());
        QHash<QRgb, int> counts;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                ++counts[image.pixel(x, y) & 0xffffff];
        if (counts.isEmpty())
            return {};
        const QRgb background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                                                 [](const auto &a, const auto &b) { return a.second < b.second; })->first;
        QColor ink;
        double most = 1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const double ratio = ContrastCheck::contrast(QColor(background), QColor(it.key()));
            if (ratio > most) {
                most = ratio;
                ink = QColor(it.key());
            }
        }
        return ink;
    }

    /** The model's two small files, whole. */
    static void serveModel(HubFake &hub)
    {
        for (const char *file : {"config.json", "sentencepiece.bpe.model"})
            hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QLatin1String(file)),
                        {readAll(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + QLatin1String(file))});
    }

    /** Saves @p records in the application's data folder, each with its folder. */
    static void saveRecords(AppDriver &app, std::initializer_list<VoiceRecord> records)
    {
        FileStorageManager storage(app.dataFolder());
        RecordsRepository repo(&storage);
        for (const VoiceRecord &record : records) {
            QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
            QVERIFY(repo.saveRecord(record));
        }
    }

    /** A saved recording "Budget review" whose one line is "We cut the budget.". */
    static void saveBudgetReview(AppDriver &app, const QString &id)
    {
        VoiceRecord a{.id = id, .title = QStringLiteral("Budget review"), .createdAt = QDateTime::fromSecsSinceEpoch(1700000300, Qt::UTC)};
        a.transcriptionBubbles << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("We cut the budget."), 0, 900, 0, 0);
        saveRecords(app, {a});
    }

    // When importIndexedNotes() says its document was indexed, in an earlier run.
    static inline const QDateTime notesIndexedAt = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);

    // A text document imported and marked indexed in an earlier run; its id, empty when it failed.
    static QString importIndexedNotes(const AppDriver &app)
    {
        const QString notes = QDir(app.homeFolder()).filePath(QStringLiteral("notes.txt"));
        QFile file(notes);
        if (!file.open(QIODevice::WriteOnly) || file.write("The budget is cut by ten percent for the next quarter.") < 0) {
            qWarning() << "cannot write" << notes;
            return {};
        }
        file.close();
        DocumentRepository library(app.dataFolder());
        Result<UserDocument> imported = library.importFile(notes);
        if (!imported) {
            qWarning() << "cannot import" << notes;
            return {};
        }
        imported->indexedAt = notesIndexedAt;
        imported->chunkCount = 1;
        if (!library.saveDocument(*imported)) {
            qWarning() << "cannot save the document of" << notes;
            return {};
        }
        return imported->id;
    }

private slots:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    // A document's menu of actions from the keyboard: the row that has the focus opens it with the
    // menu key, with Shift+F10 and with Return, with the same items each time, and Return on one
    // of them runs it.
    void documentMenuFromTheKeyboard()
    {
        AppDriver app;
        const QString documentId = importIndexedNotes(app);
        QVERIFY2(!documentId.isEmpty(), "the document could not be imported");
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        // the queue's lines are at debug level
        app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quilm.app.General.debug=true"));
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY2(app.waitForText(QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("notes")),
                 app.describe(QStringLiteral("documentsTab")).constData());
        // a click on the row gives it the focus (and selects it)
        QVERIFY(app.click(QStringLiteral("documentRow/row_indexed/documentTitle")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        const QStringList items{QStringLiteral("documentMenuStatus"), QStringLiteral("documentMenuReindex"),
                                QStringLiteral("documentMenuShow"), QStringLiteral("documentMenuDelete")};
        for (const QString &chord : {QStringLiteral("Menu"), QStringLiteral("shift+F10"), QStringLiteral("Return")}) {
            QVERIFY(app.key(chord));
            for (const QString &item : items)
                QVERIFY2(app.waitFor(item), qPrintable(chord + QStringLiteral(" did not open the menu with ") + item));
            QCOMPARE(app.find(QStringLiteral("documentMenuStatus"))->value(QStringLiteral("text")).toString(), QStringLiteral("Indexed"));
            if (chord == QLatin1String("Return"))
                break;
            QVERIFY(app.key(QStringLiteral("Escape")));
            QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("documentMenuDelete")), 10000);
        }
        // the menu opens on its first item that acts, Re-index: Return runs it and closes the menu
        QVERIFY2(app.waitFor(QStringLiteral("documentMenuReindex"),
                             [](const QJsonObject &item) { return item.value(QStringLiteral("activeFocus")).toBool(); }),
                 qPrintable(app.focused().value(QStringLiteral("path")).toString()));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("Queue: Completed notes"), app.output().right(3000).constData(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("documentMenuDelete")), 10000);
    }

    // A quit (SIGTERM or Ctrl+Q) while the embedding model is still loading at the start, with
    // recordings waiting to be indexed: the quit does not wait for the load (no load ends after the
    // quit began) and leaves a clean state: status 0, the clean-up complete, nothing indexed, the
    // records index as it was and nothing beside the model's files.
    void quitWhileTheModelLoadsDoesNotWaitForIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q");
    }
    void quitWhileTheModelLoadsDoesNotWaitForIt()
    {
        QFETCH(QString, how);
        // The quit must come while the load runs: when the load ended first, the try is made again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            AppDriver app;
            prepareKnowledgeApp(app, true);
            if (QTest::currentTestFailed())
                return;
            {
                FileStorageManager storage(app.dataFolder());
                RecordsRepository repo(&storage);
                for (int i = 0; i < 40; ++i) {
                    VoiceRecord record{.id = QStringLiteral("rec_%1_%2").arg(1700000000 - i * 3600).arg(QString::number(i, 16).rightJustified(8, u'0')),
                                       .title = QStringLiteral("Weekly sync %1").arg(i),
                                       .createdAt = QDateTime::fromSecsSinceEpoch(1700000000 - i * 3600, Qt::UTC)};
                    record.transcriptionBubbles << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("We moved the launch by a week."), 0, 900, 0, 0);
                    QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
                    QVERIFY(repo.saveRecord(record));
                }
            }
            const QString recordsIndex = QDir(app.dataFolder()).filePath(QStringLiteral("records.json"));
            const QByteArray indexBefore = readAll(recordsIndex);
            QVERIFY(!indexBefore.isEmpty());
            QVERIFY(app.start());
            QVERIFY2(app.waitForWindow() != 0, app.output().constData());
            QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Loading XLMRoberta model"), 60000);
            const int exitCode = app.quitBy(how, 60000);
            const QByteArray output = app.output();
            const qsizetype quitAt = output.indexOf("App termination requested");
            QVERIFY2(quitAt >= 0, output.right(4000).constData());
            const qsizetype loadedAt = output.indexOf("XLMRoberta model loaded");
            if (loadedAt >= 0 && loadedAt < quitAt) {
                TestSupport::reportReplay(QStringLiteral("the model's load ended before the quit began"));
                continue;
            }
            QCOMPARE(exitCode, 0);
            QVERIFY2(loadedAt < 0, qPrintable(QStringLiteral("the quit waited for the model's load:\n") + QString::fromUtf8(output.mid(quitAt))));
            QVERIFY2(output.contains("App termination cleanup complete"), output.right(4000).constData());
            QVERIFY2(!output.contains("did not finish in time"), output.right(4000).constData());
            // nothing indexed, the library as it was, nothing left beside the model's files
            const QByteArray status = readAll(QDir(app.dataFolder()).filePath(QStringLiteral("rag/index_status.json")));
            QVERIFY2(status.isEmpty() || QJsonDocument::fromJson(status).array().isEmpty(), status.constData());
            QCOMPARE(readAll(recordsIndex), indexBefore);
            QStringList modelFiles = QDir(knowledgeModelFolder(app)).entryList(QDir::Files | QDir::Hidden | QDir::System);
            modelFiles.sort();
            QCOMPARE(modelFiles, (QStringList{QStringLiteral("config.json"), QStringLiteral("model.safetensors"),
                                              QStringLiteral("sentencepiece.bpe.model")}));
            return;
        }
        QFAIL("the model's load always ended before the quit began");
    }

    void indexingFromTheStatusBar()
    {
        AppDriver app;
        // Two saved recordings, one of them without transcript; no indexing at start-up.
        const QString spoken = QStringLiteral("rec_1700000300_AAAAAAAA"), silent = QStringLiteral("rec_1700000200_BBBBBBBB");
        VoiceRecord a{.id = spoken, .title = QStringLiteral("Budget review"), .createdAt = QDateTime::fromSecsSinceEpoch(1700000300, Qt::UTC)};
        a.transcriptionBubbles << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("We cut the budget."), 0, 900, 0, 0)
                               << TranscriptionBubble(AudioSource::Speaker, QStringLiteral("Fine by us."), 1000, 1900, 0, 0);
        const VoiceRecord b{.id = silent, .title = QStringLiteral("Silence"), .createdAt = QDateTime::fromSecsSinceEpoch(1700000200, Qt::UTC)};
        saveRecords(app, {a, b});
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForText(QStringLiteral("knowledgeBaseScreen/screenHeader/titleText"), QStringLiteral("Knowledge Base")),
                 app.output().constData());
        QVERIFY(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("0 of 2 indexed")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-before-indexing.png")));
        // not all indexed: the count in the secondary colour, the re-index symbol in the caption size and the accent
        {
            const auto count = app.find(QStringLiteral("ragIndexedCount"));
            const auto symbol = app.find(QStringLiteral("ragReindexButton/symbol"));
            QVERIFY(count && symbol);
            QCOMPARE(count->value(QStringLiteral("color")).toString(), QColor::fromRgbF(0.7f, 0.7f, 0.72f).name(QColor::HexArgb));
            QCOMPARE(symbol->value(QStringLiteral("width")).toInt(), 10);
            QCOMPARE(symbol->value(QStringLiteral("color")).toString(), QColor::fromRgbF(0.35f, 0.67f, 1).name(QColor::HexArgb));
        }

        QVERIFY(app.click(QStringLiteral("ragReindexButton")));
        QVERIFY2(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("1 of 2 indexed"), 60000), app.output().constData());
        // The recording without transcript never becomes indexed: the button stays.
        QVERIFY(app.waitFor(QStringLiteral("ragReindexButton")));
        const QJsonArray status = QJsonDocument::fromJson(readAll(app.dataFolder() + QStringLiteral("/rag/index_status.json"))).array();
        QCOMPARE(status, QJsonArray{spoken});
        QVERIFY(QFile::exists(app.dataFolder() + QStringLiteral("/rag/embeddings.db")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-indexed.png")));

        // Switching the memory off hides the count and is stored at once.
        QVERIFY(app.click(QStringLiteral("ragToggle")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("ragIndexedCount")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument::fromJson(readAll(QDir(app.configFolder()).filePath(QStringLiteral("settings.json"))))
                                         .object().value(QStringLiteral("ragEnabled")) == QJsonValue(false), 10000);

        // The other tabs have their own slots; back leaves the screen.
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.waitFor(QStringLiteral("knowledgeBaseScreen/tabContent/documentsTab/importButton")));
        QVERIFY(!app.find(QStringLiteral("ragStatusBar")));
        QVERIFY(app.click(QStringLiteral("knowledgeBaseScreen/screenHeader/backButton")));
        QVERIFY(app.waitFor(QStringLiteral("historyButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("knowledgeBaseScreen/screenHeader/titleText")), 10000);
        QCOMPARE(app.stop(), 0);
    }

    void damagedKnowledgeBaseIsKeptAsideAndRebuilt()
    {
        AppDriver app;
        // A saved recording and a document, both indexed in an earlier run; then the database was
        // overwritten with something else.
        const QString spoken = QStringLiteral("rec_1700000300_AAAAAAAA");
        saveBudgetReview(app, spoken);
        if (QTest::currentTestFailed())
            return;
        const QString documentId = importIndexedNotes(app);
        QVERIFY2(!documentId.isEmpty(), "the document could not be imported");
        QVERIFY(QDir().mkpath(app.dataFolder() + QStringLiteral("/rag")));
        QFile status(app.dataFolder() + QStringLiteral("/rag/index_status.json"));
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write(QJsonDocument(QJsonArray{spoken}).toJson());
        status.close();
        const QByteArray garbage = QByteArray("overwritten by another program ").repeated(400);
        QFile database(app.dataFolder() + QStringLiteral("/rag/embeddings.db"));
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.write(garbage);
        database.close();

        prepareKnowledgeApp(app, true);
        if (QTest::currentTestFailed())
            return;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;

        // The status bar says what happened; the recording is indexed anew into the new database.
        QVERIFY2(app.waitForText(QStringLiteral("ragDamagedNotice"),
                                 QStringLiteral("The knowledge base was damaged: it was kept aside and everything is indexed anew")),
                 app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("1 of 1 indexed"), 60000), app.output().constData());
        QVERIFY(app.screenshot(QStringLiteral("knowledge-damaged-rebuilt.png")));
        const QStringList kept = QDir(app.dataFolder() + QStringLiteral("/rag")).entryList({QStringLiteral("embeddings.db.damaged-*")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(app.dataFolder() + QStringLiteral("/rag/") + kept.first()), garbage);
        QVERIFY(readAll(app.dataFolder() + QStringLiteral("/rag/embeddings.db")).startsWith("SQLite format 3"));

        // The document was marked for indexing and indexed again into the new database.
        const auto reindexed = [&] {
            const QJsonObject metadata = QJsonDocument::fromJson(
                readAll(app.dataFolder() + QStringLiteral("/documents/") + documentId + QStringLiteral("/metadata.json"))).object();
            const QDateTime at = QDateTime::fromString(metadata.value(QStringLiteral("indexedAt")).toString(), Qt::ISODate);
            return at.isValid() && at > notesIndexedAt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reindexed(), 60000);
        QCOMPARE(app.stop(), 0);
    }

    // At the first start the embedding model comes from the hub: the status bar shows how far it
    // got. The hub holds the model file back part-way (then sends nothing, or a byte now and then),
    // so the figure shown is known however long the window takes to come up.
    void modelDownloadInTheStatusBar_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("quarters");
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<QString>("shown");
        QTest::newRow("held, English") << QStringLiteral("en") << 2 << 0 << QStringLiteral("Downloading the knowledge base model… 50%");
        QTest::newRow("trickling, Russian") << QStringLiteral("ru") << 1 << 20000 << QStringLiteral("Загрузка модели базы знаний… 25\u00a0%");
    }

    void modelDownloadInTheStatusBar()
    {
        QFETCH(QString, language);
        QFETCH(int, quarters);
        QFETCH(int, trickleMs);
        QFETCH(QString, shown);
        const QByteArray model = readAll(QStringLiteral(QUILM_TINY_XLMR768_DIR "/model.safetensors"));
        QVERIFY(model.size() % 4 == 0 && !model.isEmpty());
        HubFake hub;
        QVERIFY(hub.listen());
        serveModel(hub);
        HubFake::File held{model};
        held.stallAfter = model.size() / 4 * quarters;
        held.trickleIntervalMs = trickleMs;
        hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("model.safetensors")), held);

        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        prepareKnowledgeApp(app, true, false, language);
        if (QTest::currentTestFailed())
            return;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForText(QStringLiteral("ragStatusBar/ragModelDownload/ragModelDownloadText"), shown, 120000),
                 app.describe(QStringLiteral("ragStatusBar")).constData());
        QVERIFY(app.find(QStringLiteral("ragStatusBar/ragModelDownload/ragModelDownloadBar")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-model-download-%1.png").arg(language)));
        // Quitting ends the download (and the indexing that was to follow it) within the quit's
        // bound; the part that came is never kept, neither as the model nor as a temporary file.
        const int exitCode = app.stop();
        QVERIFY2(exitCode == 0 && !app.output().contains("did not finish in time"), app.output().constData());
        const QStringList left = QDir(knowledgeModelFolder(app)).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList({QStringLiteral("config.json"), QStringLiteral("sentencepiece.bpe.model")}));
    }

    // Offline, with a hub that refuses the model, or with model files that are not the model, the
    // knowledge screen says why nothing is indexed: the model could not be had, and the cause, in
    // the interface's language (the model's own words are for the log).
    void modelThatCannotBeDownloadedSaysWhy_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("hub");  // "closed", "refusing" or "damaged" (serving a weights file that is none)
        QTest::addColumn<QString>("shown");
        QTest::newRow("offline, English") << QStringLiteral("en") << QStringLiteral("closed")
                                          << QStringLiteral("The knowledge base model could not be downloaded: the model hub could not be reached. "
                                                            "Nothing is indexed or searched until it can be; it is tried again when needed.");
        QTest::newRow("refused, Russian") << QStringLiteral("ru") << QStringLiteral("refusing")
                                          << QStringLiteral("Не удалось загрузить модель базы знаний: сервер моделей отказал (HTTP 404). "
                                                            "Пока её нет, ничего не индексируется и не ищется; попытка повторится, когда модель понадобится.");
        QTest::newRow("damaged, Russian") << QStringLiteral("ru") << QStringLiteral("damaged")
                                          << QStringLiteral("Не удалось загрузить модель базы знаний (её файлы повреждены и будут загружены заново). "
                                                            "Пока её нет, ничего не индексируется и не ищется; попытка повторится, когда модель понадобится.");
    }

    void modelThatCannotBeDownloadedSaysWhy()
    {
        QFETCH(QString, language);
        QFETCH(QString, hub);
        QFETCH(QString, shown);
        HubFake fake;  // knows no file unless told: every other answer is 404
        QVERIFY(fake.listen());
        if (hub == QLatin1String("damaged")) {
            serveModel(fake);
            fake.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("model.safetensors")),
                         {QByteArray("\x10\0\0\0\0\0\0\0{not a header}", 22)});
        }
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub == QLatin1String("closed") ? QStringLiteral("http://127.0.0.1:1/") : fake.baseUrl());
        prepareKnowledgeApp(app, true, false, language);
        if (QTest::currentTestFailed())
            return;
        saveBudgetReview(app, QStringLiteral("rec_1700000300_CCCCCCCC"));
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        // (files that are no model are fetched again by the next use, which fails the same way:
        // the line is looked at between the tries)
        QVERIFY2(QTest::qWaitFor([&] {
            return app.find(QStringLiteral("ragStatusBar/ragModelFailure"),
                            [&shown](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == shown; })
                && !app.find(QStringLiteral("ragStatusBar/ragModelDownload"));
        }, 60000), app.describe(QStringLiteral("ragStatusBar")).constData());
        QVERIFY(app.readable(QStringLiteral("ragStatusBar/ragModelFailure")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-model-failed-%1-%2.png").arg(language, hub)));
        QCOMPARE(app.stop(), 0);
        if (hub != QLatin1String("damaged")) {
            QVERIFY(QDir(knowledgeModelFolder(app)).entryList(QDir::Files | QDir::Hidden).isEmpty());
        } else {
            // the file that is no model is kept aside (by each try), for the next try to fetch it afresh;
            // one in its place is a try's whole fetch the quit came before it was looked at, which the
            // next use looks at and keeps aside in turn
            QVERIFY(!QDir(knowledgeModelFolder(app)).entryList({QStringLiteral("model.safetensors.damaged-*")}).isEmpty());
            QFile left(knowledgeModelFolder(app) + QStringLiteral("/model.safetensors"));
            if (left.exists()) {
                QVERIFY(left.open(QIODevice::ReadOnly));
                QCOMPARE(left.readAll(), QByteArray("\x10\0\0\0\0\0\0\0{not a header}", 22));
            }
        }
    }

    // A document indexed while the model cannot be had says why on its row, in the interface's
    // language and the recordings tab's words; the recordings tab, with nothing to index, does not
    // show its count in the colour of success beside that failure.
    void documentThatCannotBeIndexedSaysWhy_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("count");
        QTest::newRow("offline, Russian") << QStringLiteral("ru") << false
                                          << QStringLiteral("Не удалось загрузить модель базы знаний: сервер моделей недоступен. "
                                                            "Пока её нет, ничего не индексируется и не ищется; попытка повторится, когда модель понадобится.")
                                          << QStringLiteral("Проиндексировано 0 из 0");
        QTest::newRow("refused, English") << QStringLiteral("en") << true
                                          << QStringLiteral("The knowledge base model could not be downloaded: the model hub refused it (HTTP 404). "
                                                            "Nothing is indexed or searched until it can be; it is tried again when needed.")
                                          << QStringLiteral("0 of 0 indexed");
    }

    void documentThatCannotBeIndexedSaysWhy()
    {
        QFETCH(QString, language);
        QFETCH(bool, reachable);
        QFETCH(QString, shown);
        QFETCH(QString, count);
        HubFake hub;  // knows no file: every answer is 404
        QVERIFY(hub.listen());
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), reachable ? hub.baseUrl() : QStringLiteral("http://127.0.0.1:1/"));
        prepareKnowledgeApp(app, true, false, language);
        if (QTest::currentTestFailed())
            return;
        const QString notes = QDir(app.homeFolder()).filePath(QStringLiteral("notes.txt"));
        {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("The supplier delivers on Monday.") > 0);
        }
        DocumentRepository library(app.dataFolder());
        QVERIFY(library.importFile(notes));
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(app.click(QStringLiteral("tab_documents")));
        const QString error = QStringLiteral("documentRow/row_failed/documentError");
        // Indexed at the start, or else from the status bar's button once the queue is idle.
        QVERIFY2(QTest::qWaitFor([&] {
            if (app.find(error))
                return true;
            if (app.find(QStringLiteral("documentsTab/statusBar/indexAllButton")))
                app.click(QStringLiteral("documentsTab/statusBar/indexAllButton"), 1000);
            return false;
        }, 60000), app.describe(QStringLiteral("documentsTab")).constData());
        QVERIFY2(app.waitForText(error, shown, 60000), app.describe(QStringLiteral("documentRow")).constData());
        QVERIFY(app.readable(error));
        QVERIFY(app.screenshot(QStringLiteral("document-model-failed-%1.png").arg(language)));

        // The recordings tab says the same; its count of nothing indexed out of nothing is no success.
        QVERIFY(app.click(QStringLiteral("tab_recordings")));
        QVERIFY(app.waitForText(QStringLiteral("ragStatusBar/ragModelFailure"), shown));
        const auto countLabel = app.waitFor(QStringLiteral("ragStatusBar/ragIndexedCount"),
                                            [&count](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == count; });
        QVERIFY2(countLabel, app.describe(QStringLiteral("ragIndexedCount")).constData());
        QColor drawn;
        const bool grey = QTest::qWaitFor([&] {
            drawn = inkOf(app.grab(), *countLabel);
            return drawn.isValid() && std::abs(drawn.green() - drawn.red()) < 40 && std::abs(drawn.green() - drawn.blue()) < 40;
        }, 5000);
        QVERIFY2(grey, qPrintable(QStringLiteral("the count is drawn in %1").arg(drawn.name())));
        QCOMPARE(app.stop(), 0);
    }

    // The knowledge base on a disk that is full: the damaged list of indexed recordings is kept
    // aside and rebuilt from the store, but cannot be written; the status bar says so. With room
    // again, the next indexing writes it and the notice goes.
    void statusThatCannotBeWrittenIsShown()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        AppDriver app;
        const QString first = QStringLiteral("rec_1700000300_AAAAAAAA");
        saveBudgetReview(app, first);
        prepareKnowledgeApp(app, true);
        if (QTest::currentTestFailed())
            return;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("1 of 1 indexed"), 60000), app.output().constData());
        QCOMPARE(app.stop(), 0);

        // The knowledge base moves to a small disk; its status file is cut off; a second recording
        // waits for indexing; the disk fills up.
        SmallFilesystem disk(4 * 1024 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const QString rag = app.dataFolder() + QStringLiteral("/rag");
        for (const QString &name : QDir(rag).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(rag).filePath(name), QDir(disk.path()).filePath(name)));
        QVERIFY(QDir(rag).removeRecursively());
        QVERIFY(QFile::link(disk.path(), rag));
        const QString status = QDir(disk.path()).filePath(QStringLiteral("index_status.json"));
        QVERIFY(QFile::remove(status));
        {
            QFile file(status);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[\"rec_17");
        }
        const QString second = QStringLiteral("rec_1700000400_BBBBBBBB");
        VoiceRecord b{.id = second, .title = QStringLiteral("Hiring plan"), .createdAt = QDateTime::fromSecsSinceEpoch(1700000400, Qt::UTC)};
        b.transcriptionBubbles << TranscriptionBubble(AudioSource::Speaker, QStringLiteral("We hire two engineers."), 0, 900, 0, 0);
        saveRecords(app, {b});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(disk.fill());
        const qsizetype secondRun = app.output().size();

        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitFor(QStringLiteral("ragStatusSaveError"),
                             [](const QJsonObject &item) {
                                 return item[QStringLiteral("text")].toString().startsWith(
                                     QStringLiteral("The list of indexed recordings could not be saved (No space left on device)"));
                             }, 60000),
                 app.output().right(4000).constData());
        // The start-up pass tries the second recording on the full disk and indexes nothing. It loads
        // the embedding model first, which on a busy machine outlasts the steps above: room made
        // before it has ended would let it index the recording itself and take the button away.
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().mid(secondRun).contains("Indexing complete: 0 chunks from 1 records"),
                                  app.output().mid(secondRun).right(4000).constData(), 120000);
        QVERIFY(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("1 of 2 indexed")));
        QVERIFY(app.find(QStringLiteral("ragStatusSaveError")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-status-not-saved.png")));
        const QStringList aside = QDir(disk.path()).entryList({QStringLiteral("index_status.json.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QDir(disk.path()).filePath(aside.first())), QByteArray("[\"rec_17"));

        // Room again: indexing the rest writes the list, and the notice goes.
        QVERIFY(disk.release());
        QVERIFY(app.click(QStringLiteral("ragReindexButton"), 60000));
        QVERIFY2(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("2 of 2 indexed"), 60000), app.output().right(4000).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("ragStatusSaveError")), 10000);
        QJsonArray written = QJsonDocument::fromJson(readAll(status)).array();
        QCOMPARE(written, (QJsonArray{first, second}));
        QCOMPARE(app.stop(), 0);
    }

    void downloadedModelIndexesAndTheStatusBarShowsTheCount()
    {
        const QByteArray model = readAll(QStringLiteral(QUILM_TINY_XLMR768_DIR "/model.safetensors"));
        HubFake hub;
        QVERIFY(hub.listen());
        serveModel(hub);
        hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("model.safetensors")), {model});

        AppDriver app;
        const QString spoken = QStringLiteral("rec_1700000300_AAAAAAAA");
        saveBudgetReview(app, spoken);
        if (QTest::currentTestFailed())
            return;
        app.environment().insert(QStringLiteral("QUILM_MODELHUBURL"), hub.baseUrl());
        prepareKnowledgeApp(app, true, false);
        if (QTest::currentTestFailed())
            return;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        // Fetched, loaded and used: the recording is indexed with it, and the download line is gone.
        QVERIFY2(app.waitForText(QStringLiteral("ragIndexedCount"), QStringLiteral("1 of 1 indexed"), 60000), app.output().constData());
        QVERIFY(!app.find(QStringLiteral("ragStatusBar/ragModelDownload")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-model-downloaded.png")));
        QCOMPARE(readAll(knowledgeModelFolder(app) + QStringLiteral("/model.safetensors")), model);
        QCOMPARE(app.stop(), 0);
    }

    // A knowledge base whose database cannot be opened (a folder where its file belongs): the
    // screen says so on each tab instead of only counting nothing indexed, and deleting a document
    // that has to be kept (its passages cannot be removed) says why, in the interface language:
    // SQLite's own words are for the log.
    void knowledgeBaseThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notOpened");
        QTest::addColumn<QString>("notDeleted");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringLiteral("The knowledge base could not be opened (its database file could not be opened). "
                                                   "Nothing is indexed in it or removed from it until it can be.")
                                 << QStringLiteral("The document could not be deleted (its database file could not be opened). It is kept.");
        QTest::newRow("Russian") << QStringLiteral("ru")
                                 << QStringLiteral("Не удалось открыть базу знаний (файл её базы данных не удалось открыть). "
                                                   "Пока её не удастся открыть, в ней ничего не индексируется и из неё ничего не удаляется.")
                                 << QStringLiteral("Не удалось удалить документ (файл её базы данных не удалось открыть). Он сохранён.");
    }

    void knowledgeBaseThatCannotBeOpened()
    {
        QFETCH(QString, language);
        QFETCH(QString, notOpened);
        QFETCH(QString, notDeleted);
        AppDriver app;
        saveBudgetReview(app, QStringLiteral("rec_1700000300_AAAAAAAA"));
        if (QTest::currentTestFailed())
            return;
        const QString documentId = importIndexedNotes(app);
        QVERIFY2(!documentId.isEmpty(), "the document could not be imported");
        QVERIFY(QDir().mkpath(app.dataFolder() + QStringLiteral("/rag/embeddings.db")));
        prepareKnowledgeApp(app, false, true, language);
        if (QTest::currentTestFailed())
            return;
        openKnowledgeBase(app);
        if (QTest::currentTestFailed())
            return;
        // SQLite's reason ("unable to open database file") is in the log, never in the window
        const auto noSystemWords = [&app](const QString &path) {
            const auto item = app.find(path);
            return item && !item->value(QStringLiteral("text")).toString().contains(QLatin1String("unable to open"));
        };

        QVERIFY2(app.waitForText(QStringLiteral("knowledgeBaseScreen/knowledgeOpenError"), notOpened),
                 (app.describe(QStringLiteral("knowledgeOpenError")) + app.output().right(3000)).constData());
        QVERIFY(noSystemWords(QStringLiteral("knowledgeBaseScreen/knowledgeOpenError")));
        QVERIFY(app.output().contains("unable to open database file"));
        QVERIFY(app.readable(QStringLiteral("knowledgeBaseScreen/knowledgeOpenError")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-not-opened-%1.png").arg(language)));

        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.waitFor(QStringLiteral("documentsTab/statusBar/documentCount")));
        QVERIFY(app.waitForText(QStringLiteral("knowledgeBaseScreen/knowledgeOpenError"), notOpened));
        QVERIFY(app.click(QStringLiteral("documentTitle")));
        QVERIFY(app.waitFor(QStringLiteral("documentsTab/selectionToolbar/selectedCount")));
        QVERIFY(app.key(QStringLiteral("Delete")));
        QVERIFY(app.waitFor(QStringLiteral("deleteMessage")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY2(app.waitForText(QStringLiteral("documentsTab/deleteErrorBar/deleteErrorText"), notDeleted),
                 (app.describe(QStringLiteral("deleteErrorBar")) + app.output().right(3000)).constData());
        QVERIFY(noSystemWords(QStringLiteral("documentsTab/deleteErrorBar/deleteErrorText")));
        QVERIFY(app.readable(QStringLiteral("documentsTab/deleteErrorBar/deleteErrorText")));
        QVERIFY(app.screenshot(QStringLiteral("knowledge-document-not-deleted-%1.png").arg(language)));
        QVERIFY(app.waitForText(QStringLiteral("documentRow/row_indexed/documentTitle"), QStringLiteral("notes")));
        QVERIFY(QDir(app.dataFolder() + QStringLiteral("/documents/") + documentId).exists());
        QVERIFY(app.click(QStringLiteral("documentsTab/deleteErrorBar/dismissDeleteError")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("documentsTab/deleteErrorBar/deleteErrorText")), 10000);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstKnowledgeScreen)
#include "tst_knowledgescreen.moc"
