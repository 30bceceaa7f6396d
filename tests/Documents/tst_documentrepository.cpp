/*
 * Runs a document library through Qt Test against real directories, checking what its calls return
 * together with the files they leave behind. Each test starts with two fresh temporary
 * directories, one holding the library and one the files to import, and reads the index, metadata
 * and content back from disk with small helpers. Restart cases end one repository's scope before
 * opening another on the same directory, so the second sees only what was written. Background
 * cases need the event loop to turn, so they wait with the QTRY macros before they read a future's
 * result.
 */
#include "DocumentError.h"
#include "DocumentRepository.h"
#include "UnsavedWork.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/** Counts the holds of the user's work (from any thread), as the application's quit reads them. */
class CountedWork : public UnsavedWork
{
public:
    // One counter for each kind, indexed by the enum's integer value and starting at zero. They
    // are atomic because hold and release may run on a worker thread while the test reads them. A
    // balanced run brings a counter back to 0.
    std::atomic<int> held[kindCount] = {};
    void hold(Kind kind) override { ++held[int(kind)]; }
    void release(Kind kind) override { --held[int(kind)]; }
};

} // namespace

// The library on a real file system: import, duplicates, saving, deleting, loading after a
// restart, and damaged or hostile files on disk.
class TstDocumentRepository : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_data;
    // Kept apart from the library's directory so that source files never show up in its folder
    // listings. Both directories are created side by side in the system's temporary location,
    // which the path check on ids relies on.
    std::unique_ptr<QTemporaryDir> m_source;

    QString dataPath() const { return m_data->path(); }

    // Writes a file to import and returns its path. Writing the same name again replaces the
    // earlier bytes, which the test of a changed file uses. A failed write ends the whole run
    // through qFatal, because QVERIFY cannot return from a function that yields a value. The file
    // is closed on return, so its bytes are on disk before the import opens it.
    QString sourceFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_source->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Gives empty bytes both for an empty file and for one that cannot be opened, so a check means
    // something only when the expected bytes are not empty.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads the ids straight from the index file, in file order, without going through the
    // repository. A missing or unparsable index gives an empty list, since every JSON step falls
    // back to an empty value instead of failing.
    static QStringList indexIds(const QString &indexPath)
    {
        QStringList ids;
        const QJsonArray rows = QJsonDocument::fromJson(readAll(indexPath)).object().value("documents").toArray();
        for (const QJsonValue &row : rows)
            ids.append(row.toObject().value("id").toString());
        return ids;
    }

private slots:
    // Qt Test calls this before each test function and again for each data row. Assigning new
    // directories destroys the previous ones, which deletes them from disk, so no case sees the
    // documents of another.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_source = std::make_unique<QTemporaryDir>();
    }

    void firstStartWritesNothingUntilTheFirstImport()
    {
        // Opening the library creates its folder for documents but no index. The index file
        // appears with the first import.
        DocumentRepository repository(dataPath());
        QVERIFY(QFileInfo(dataPath() + "/documents").isDir());
        QVERIFY(repository.isEmpty());
        QVERIFY(!QFile::exists(repository.indexPath()));

        // Attached after construction, so only signals caused by the import are counted.
        QSignalSpy changed(&repository, &DocumentRepository::documentsChanged);
        Result<UserDocument> imported = repository.importFile(sourceFile("Plan.txt", "first line\n"));
        // The message expression can be evaluated even when the check passes, so error() is
        // reached only for a failed result.
        QVERIFY2(imported, qPrintable(imported.ok() ? QString() : imported.error().message));
        const QString folder = dataPath() + "/documents/" + imported->id;
        QCOMPARE(readAll(folder + "/content.txt"), QByteArray("first line\n"));
        QVERIFY(UserDocument::fromJsonBytes(readAll(folder + "/metadata.json")));
        QCOMPARE(indexIds(repository.indexPath()), QStringList{imported->id});
        // The size is that of the content alone: "first line" is 10 bytes and the newline makes
        // 11. Metadata and index do not count.
        QCOMPARE(repository.totalSizeBytes(), 11);
        // An import only stores the document. Chunk count, indexing time, language and last error
        // are still unset at this point.
        QCOMPARE(imported->chunkCount, 0);
        QVERIFY(!imported->indexedAt && !imported->language && !imported->lastError);
        QVERIFY(changed.count() >= 1);
    }

    void importNamesTitleKindAndContentFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("contentName");
        // Only the last suffix is cut off, so "report.final.PDF" keeps "report.final" as its
        // title. The suffix is matched without regard to case, and the stored file is named by
        // kind, not after the original.
        QTest::newRow("two dots, upper-case extension") << "report.final.PDF" << "report.final" << "pdf" << "content.pdf";
        QTest::newRow("markdown") << "notes.markdown" << "notes" << "markdown" << "content.md";
        QTest::newRow("text") << "readme.text" << "readme" << "text" << "content.txt";
        QTest::newRow("Russian name") << "Отчёт.md" << "Отчёт" << "markdown" << "content.md";
    }
    void importNamesTitleKindAndContentFile()
    {
        QFETCH(QString, fileName);
        DocumentRepository repository(dataPath());
        // The content includes the file's own name, so the final comparison also shows that the
        // bytes came from this row's source.
        Result<UserDocument> imported = repository.importFile(sourceFile(fileName, "bytes of " + fileName.toUtf8()));
        QVERIFY(imported);
        // QTEST compares with the column of that name in the current data row, so title and kind
        // need no QFETCH of their own.
        QTEST(imported->title, "title");
        QCOMPARE(imported->originalFilename, fileName);
        QTEST(DocumentTypes::rawValue(imported->fileType), "kind");
        QFETCH(QString, contentName);
        QCOMPARE(repository.contentPath(*imported), dataPath() + "/documents/" + imported->id + "/" + contentName);
        QCOMPARE(readAll(repository.contentPath(*imported)), "bytes of " + fileName.toUtf8());
    }

    void refusedImportsWriteNothing_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("size"); // 0: "the same bytes" as the library's document; else a sparse file
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("background");
        const QString tooLargeText = QStringLiteral("Import failed: The text file is larger than 32.0 MB");
        // Built from the repository's own constant, so the expected text follows a change of the
        // import limit. The text for .txt and .md files is spelled out and has to be changed by
        // hand.
        const QString tooLarge = QStringLiteral("Import failed: The file is larger than ")
                                 + UserDocument::formatFileSize(DocumentRepository::maxImportBytes);
        // Six refusals, each run directly and in the background, give 12 rows. Both ways must
        // report the same message and leave the same state.
        for (const bool background : {false, true}) {
            const char *how = background ? " (in the background)" : "";
            QTest::addRow("rtf%s", how) << "letter.rtf" << qint64(0) << "Unsupported file format: .rtf" << background;
            // With no extension nothing follows the dot, so the message ends in a bare ".".
            QTest::addRow("no extension%s", how) << "README" << qint64(0) << "Unsupported file format: ." << background;
            QTest::addRow("same bytes under another name%s", how) << "copy.md" << qint64(0) << "Document already exists: original" << background;
            // Sizes decide before anything is read: text the indexer would refuse, anything over the limit.
            QTest::addRow("text over the indexer's limit%s", how) << "huge.txt" << qint64(32'000'001) << tooLargeText << background;
            QTest::addRow("Markdown over the indexer's limit%s", how) << "huge.md" << qint64(32'000'001) << tooLargeText << background;
            QTest::addRow("PDF over the import limit%s", how) << "huge.pdf" << DocumentRepository::maxImportBytes + 1 << tooLarge << background;
        }
    }
    void refusedImportsWriteNothing()
    {
        QFETCH(QString, fileName);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        QFETCH(bool, background);
        DocumentRepository repository(dataPath());
        QVERIFY(repository.importFile(sourceFile("original.txt", "the same bytes")));
        // The index bytes and the folder names are recorded while the library holds one document.
        // A refusal must leave both exactly the same, which also catches a folder created and then
        // abandoned.
        const QByteArray indexBefore = readAll(repository.indexPath());
        const QStringList foldersBefore = QDir(dataPath() + "/documents").entryList(QDir::Dirs | QDir::NoDotAndDotDot);

        const QString path = sourceFile(fileName, size ? QByteArray() : QByteArray("the same bytes"));
        if (size) {
            // Resizing sets the length without writing the data, so a case over the limit needs no
            // large buffer in memory.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(size));
        }
        // A starting value that matches no expected message. If neither branch replaced it, the
        // message comparison below would fail.
        Result<UserDocument> refused = DocumentError::importFailed(QStringLiteral("not run"));
        if (background) {
            QFuture<Result<UserDocument>> import = repository.importFileInBackground(path);
            QTRY_VERIFY(import.isFinished());
            refused = import.result();
            // The failure stays listed with its reason until dismissed.
            QCOMPARE(repository.imports().size(), 1);
            // A refused import stays as a row carrying the file name, the same message as the
            // result, and a key. The key is what dismissImport takes, and dismissing the only row
            // empties the list.
            const QVariantMap row = repository.imports().constFirst().toMap();
            QCOMPARE(row.value("name").toString(), fileName);
            QCOMPARE(row.value("error").toString(), message);
            repository.dismissImport(row.value("key").toInt());
            QVERIFY(repository.imports().isEmpty());
        } else {
            refused = repository.importFile(path);
        }
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, message);
        QCOMPARE(repository.documentCount(), 1);
        QCOMPARE(readAll(repository.indexPath()), indexBefore);
        QCOMPARE(QDir(dataPath() + "/documents").entryList(QDir::Dirs | QDir::NoDotAndDotDot), foldersBefore);
    }

    void backgroundImportCopiesOffTheGuiThreadWithProgress()
    {
        DocumentRepository repository(dataPath());
        QByteArray bytes;
        // Appends "0 1 2 ..." until there are at least 6,500,000 bytes. The counting text differs
        // from place to place, so a block copied twice, dropped or put out of order would change
        // the bytes and the hash. The size leaves room for progress reports in the middle of the
        // copy.
        for (int i = 0; bytes.size() < 6'500'000; ++i)
            bytes += QByteArray::number(i) + ' ';
        const QString path = sourceFile("Big notes.txt", bytes);
        QList<double> progress;
        // The signal also comes when the finished import leaves the list, so the first row is read
        // only when there is one.
        connect(&repository, &DocumentRepository::importsChanged, this, [&] {
            if (!repository.imports().isEmpty())
                progress.append(repository.imports().constFirst().toMap().value("progress").toDouble());
        });

        QFuture<Result<UserDocument>> import = repository.importFileInBackground(path);
        // The call returns at once: the library changes only once the GUI thread's loop turns.
        QVERIFY(!import.isFinished());
        // The document is not in the library yet, but its row is already among the imports, so a
        // view can show it from the start.
        QCOMPARE(repository.documentCount(), 0);
        QCOMPARE(repository.imports().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(import.isFinished(), 30000);
        QVERIFY2(import.result().ok(), qPrintable(import.result().ok() ? QString() : import.result().error().message));
        const UserDocument document = *import.result();
        QCOMPARE(document.fileSizeBytes, qint64(bytes.size()));
        // The hash stored by the background copy must equal the one computed over the whole array,
        // since duplicates are recognised by content.
        QCOMPARE(document.contentHash, UserDocument::hash(bytes));
        QCOMPARE(readAll(repository.contentPath(document)), bytes);
        // Exactly these two files may remain, so a temporary file left over from the copy would
        // fail here.
        QCOMPARE(QDir(dataPath() + "/documents/" + document.id).entryList(QDir::Files), (QStringList{"content.txt", "metadata.json"}));
        QCOMPARE(repository.documentCount(), 1);
        QVERIFY(repository.imports().isEmpty());
        // Progress came while the copy ran, rising, short of and up to the whole file.
        QVERIFY2(std::any_of(progress.cbegin(), progress.cend(), [](double p) { return p > 0 && p < 1; }), qPrintable(QString::number(progress.size())));
        // Equal neighbours pass as well: a signal that repeats the last value is allowed, a step
        // backwards is not.
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    }

    // Many files handed over at once: a few are copied at a time, each ends in the library or is
    // refused with its reason (bytes chosen twice in one batch come in once, whichever copy ends
    // first), the list grows row by row, and the index lists every document once the last is in.
    void manyFilesAtOnce()
    {
        // Files being taken in, and the index until it is written, hold a quit that would end the
        // process without the GUI thread.
        CountedWork work;
        // Installed before the repository exists and removed by the guard on every way out,
        // including an early return from a failed check. Locals are destroyed in reverse order, so
        // the repository goes first, then the installation is cleared, and the counter goes last.
        Installed<UnsavedWork>::set(&work);
        const auto uninstall = qScopeGuard([] { Installed<UnsavedWork>::set(nullptr); });
        const auto held = [&work] { return work.held[int(UnsavedWork::Kind::Documents)].load(); };
        DocumentRepository repository(dataPath());
        QStringList paths;
        QSet<QString> pairs;
        // The fixed seed gives the same file sizes on every run, each filler being 0 to 199,999
        // bytes long.
        QRandomGenerator random(11);
        // Of the 40 files, numbers 9, 19, 29 and 39 repeat the bytes of the file before, and
        // numbers 16 and 33 are .rtf. The two groups do not overlap and no .rtf file is a
        // duplicate's source, so 4 + 2 files are refused and 34 come in. The number in the text
        // keeps all other contents distinct.
        for (int i = 0; i < 40; ++i) {
            QByteArray bytes = "Document " + QByteArray::number(i) + ' ' + QByteArray(random.bounded(200'000), 'x');
            QString name = QStringLiteral("file %1.txt").arg(i);
            if (i % 10 == 9) {
                // the bytes of the file before, under another name
                bytes = readAll(paths.constLast());
                // Remembers the title of the pair's first file, such as "file 8" when file 9 is
                // the copy.
                pairs.insert(QFileInfo(paths.constLast()).completeBaseName());
            } else if (i % 17 == 16) {
                name = QStringLiteral("file %1.rtf").arg(i);
            }
            paths.append(sourceFile(name, bytes));
        }
        // Attached before the imports start, so that both spies see every change to the list: rows
        // have to be inserted, and the model must not be reset.
        QSignalSpy resets(repository.documentList(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(repository.documentList(), &QAbstractItemModel::rowsInserted);
        int mostUnderWay = 0;
        connect(repository.importRows(), &QAbstractItemModel::rowsInserted, this, [&] {
            const QVariantList rows = repository.imports();
            // Counts the rows without an error each time a row is added and keeps the highest
            // count. Refused files stay in the list with their reason, so they must be left out to
            // get the number of copies under way.
            mostUnderWay = std::max(mostUnderWay, int(std::count_if(rows.cbegin(), rows.cend(), [](const QVariant &row) {
                                        return row.toMap().value("error").toString().isEmpty();
                                    })));
        });

        // One future for each path, in the order of the paths. The loop that collects refusals
        // relies on this when it pairs a result with its file name by position.
        const QList<QFuture<Result<UserDocument>>> imports = repository.importFilesInBackground(paths);
        QCOMPARE(imports.size(), paths.size());
        QVERIFY(repository.isImporting());
        QVERIFY(held() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(imports.cbegin(), imports.cend(), [](const auto &f) { return f.isFinished(); }), 60000);
        QVERIFY(!repository.isImporting());
        // Equality checks both sides: the limit is never exceeded at an insertion, and it is
        // actually reached, so the copies do run side by side.
        QCOMPARE(mostUnderWay, DocumentRepository::importWorkers);

        QStringList refused;
        for (qsizetype i = 0; i < imports.size(); ++i) {
            if (!imports.at(i).result())
                refused.append(QFileInfo(paths.at(i)).fileName() + ": " + imports.at(i).result().error().message);
        }
        QCOMPARE(refused.size(), 4 + 2);
        QCOMPARE(repository.imports().size(), refused.size());
        for (const QString &pair : std::as_const(pairs)) {
            // one of the pair is in, the other names it or is named by it
            const int in = int(std::count_if(repository.documents().cbegin(), repository.documents().cend(), [&](const UserDocument &d) {
                // For the pair "file 8" the number after the space is 8, so the titles accepted
                // are "file 8" and "file 9". Which copy finishes first is open, but exactly one of
                // them may be in the library.
                return d.title == pair || d.title == QStringLiteral("file %1").arg(pair.section(' ', 1).toInt() + 1);
            }));
            QCOMPARE(in, 1);
        }
        QCOMPARE(refused.filter(QStringLiteral("Document already exists: ")).size(), 4);
        QCOMPARE(refused.filter(QStringLiteral("Unsupported file format: .rtf")).size(), 2);

        QCOMPARE(repository.documentCount(), 40 - 6);
        QCOMPARE(resets.size(), 0);
        // Counts signals, not rows: 34 of them for 34 documents means that each document was
        // inserted on its own.
        QCOMPARE(inserted.size(), 40 - 6);
        QStringList ids;
        for (const UserDocument &d : repository.documents())
            ids.append(d.id);
        // written by the writer thread once the last is in
        QTRY_COMPARE(indexIds(repository.indexPath()), ids);
        // The hold outlasts the imports, since the index is still being written after the last
        // one. Hence the wait until the count is back at 0.
        QTRY_COMPARE(held(), 0);
        QStringList folders = QDir(dataPath() + "/documents").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The index was compared in list order above. Folder names come sorted from the directory,
        // so the ids are sorted only now.
        ids.sort();
        QCOMPARE(folders, ids);
    }

    // A stop while files come in: those waiting are refused as stopped, the copies under way end,
    // every folder left is a whole document listed in the index, and later imports are refused.
    void stopWhileImporting()
    {
        DocumentRepository repository(dataPath());
        QStringList paths;
        // The leading number and the differing length make every file unique, so none is refused
        // as a duplicate. Thirty files of about 4 MB keep most of the batch waiting when the stop
        // comes.
        for (int i = 0; i < 30; ++i)
            paths.append(sourceFile(QStringLiteral("large %1.txt").arg(i), QByteArray::number(i) + QByteArray(4'000'000 + i, 'y')));
        const QList<QFuture<Result<UserDocument>>> imports = repository.importFilesInBackground(paths);
        // Waits for the first document, so the stop lands in the middle of the batch and not
        // before any work is done.
        QTRY_VERIFY_WITH_TIMEOUT(repository.documentCount() >= 1, 30000);
        bool ended = false;
        // The callback reports that the stop is complete. After it no import may be running and
        // every future must have finished, including those of files that were never started.
        repository.stopImports([&] { ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        QVERIFY(!repository.isImporting());
        QVERIFY(std::all_of(imports.cbegin(), imports.cend(), [](const auto &f) { return f.isFinished(); }));
        const qsizetype in = std::count_if(imports.cbegin(), imports.cend(), [](const auto &f) { return f.result().ok(); });
        QCOMPARE(in, repository.documentCount());
        // If every file had come in, the checks on stopped imports would hold without testing
        // anything, so that case counts as a failure.
        QVERIFY2(in < paths.size(), "the stop came after the last file");
        for (const auto &import : imports)
            QVERIFY(import.result() || import.result().error().kind == Error::Kind::Cancelled);

        QStringList ids;
        for (const UserDocument &d : repository.documents()) {
            ids.append(d.id);
            QCOMPARE(QDir(dataPath() + "/documents/" + d.id).entryList(QDir::Files), (QStringList{"content.txt", "metadata.json"}));
        }
        // Compared at once, without a retry: the index must already be on disk when the stop
        // reports its end.
        QCOMPARE(indexIds(repository.indexPath()), ids);
        ids.sort();
        QCOMPARE(QDir(dataPath() + "/documents").entryList(QDir::Dirs | QDir::NoDotAndDotDot), ids);
        // Imports refused by the stop leave no row behind, unlike those refused for their format
        // or content.
        QVERIFY(repository.imports().isEmpty());

        // A later import must still finish its future, with the cancelled error, so that a caller
        // waiting for it is not left hanging.
        QFuture<Result<UserDocument>> later = repository.importFileInBackground(sourceFile("later.txt", "later"));
        QTRY_VERIFY(later.isFinished());
        QCOMPARE(later.result().error().kind, Error::Kind::Cancelled);
        QCOMPARE(repository.documentCount(), in);
    }

    void missingSourceReportsItsReadError()
    {
        DocumentRepository repository(dataPath());
        // The extension is a supported one, so the error comes from reading the missing file and
        // not from the format check.
        Result<UserDocument> result = repository.importFile(m_source->filePath("gone.pdf"));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Error::Kind::Io);
    }

    void changedFileUnderTheSameNameIsANewDocument()
    {
        DocumentRepository repository(dataPath());
        Result<UserDocument> first = repository.importFile(sourceFile("notes.txt", "v1"));
        // The second call overwrites the same source path with other bytes. Identity goes by
        // content, not name, so both versions stay: the newer one is listed first and the sizes
        // add up to 2 + 2 = 4.
        Result<UserDocument> second = repository.importFile(sourceFile("notes.txt", "v2"));
        QVERIFY(first && second);
        QCOMPARE(repository.documents().first().id, second->id);
        QCOMPARE(repository.totalSizeBytes(), 4);
    }

    void saveKeepsPositionInsertsFirstOrFailsWithoutItsFolder()
    {
        DocumentRepository repository(dataPath());
        const UserDocument a = *repository.importFile(sourceFile("a.txt", "a"));
        const UserDocument b = *repository.importFile(sourceFile("b.txt", "b"));
        // New documents go to the front, so after importing a and then b the list is b, a.
        QCOMPARE(repository.documents().at(1).id, a.id);

        UserDocument renamed = a;
        renamed.title = QStringLiteral("A renamed");
        // Saving a known id replaces the document where it stands: the renamed one is still at
        // position 1 and does not move to the front.
        QVERIFY(repository.saveDocument(renamed));
        QCOMPARE(repository.documents().at(1).title, QStringLiteral("A renamed"));

        UserDocument stranger = a;
        stranger.id = UserDocument::generateId();
        const QByteArray indexBefore = readAll(repository.indexPath());
        // The new id has no folder under the library, so the save fails and both the list and the
        // index bytes stay as they were.
        QVERIFY(!repository.saveDocument(stranger));
        QCOMPARE(repository.documentCount(), 2);
        QCOMPARE(readAll(repository.indexPath()), indexBefore);

        // The folder is the only thing that was missing. Once it exists the same save succeeds and
        // puts the unknown document first, giving stranger, b, a in the index.
        QVERIFY(QDir().mkpath(dataPath() + "/documents/" + stranger.id));
        QVERIFY(repository.saveDocument(stranger));
        QCOMPARE(repository.documents().first().id, stranger.id);
        QCOMPARE(indexIds(repository.indexPath()), (QStringList{stranger.id, b.id, a.id}));
    }

    void restartListsNewestFirstAndKeepsFileOrderForEqualTimes()
    {
        QStringList expected;
        {
            DocumentRepository repository(dataPath());
            const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
            // Sets the creation times to 09:00, 09:01, 09:01 and 09:02. Each import goes to the
            // front, so same2 stands before same1 although their times are equal. Loading must
            // sort by time without swapping that pair.
            for (const auto &[name, offset] : std::initializer_list<std::pair<const char *, int>>{{"old", 0}, {"same1", 60}, {"same2", 60}, {"new", 120}}) {
                UserDocument d = *repository.importFile(sourceFile(QString::fromLatin1(name) + ".txt", name));
                d.createdAt = base.addSecs(offset);
                QVERIFY(repository.saveDocument(d));
            }
            // list now: new, same2, same1, old
            for (const UserDocument &d : repository.documents())
                expected.append(d.title);
        }
        DocumentRepository reloaded(dataPath());
        QStringList titles;
        for (const UserDocument &d : reloaded.documents())
            titles.append(d.title);
        QCOMPARE(titles, expected);
        QCOMPARE(titles, (QStringList{"new", "same2", "same1", "old"}));
    }

    void deleteRemovesFolderEntryAndRowAndMayRepeat()
    {
        DocumentRepository repository(dataPath());
        const UserDocument keep = *repository.importFile(sourceFile("keep.txt", "keep"));
        const UserDocument gone = *repository.importFile(sourceFile("gone.txt", "gone!"));
        QVERIFY(repository.deleteDocument(gone.id));
        QVERIFY(!QFileInfo::exists(dataPath() + "/documents/" + gone.id));
        QCOMPARE(indexIds(repository.indexPath()), QStringList{keep.id});
        // "keep" has 4 bytes and "gone!" had 5, so the total falls from 9 to 4.
        QCOMPARE(repository.totalSizeBytes(), 4);
        // Deleting an id that is already gone reports success and leaves the other document alone.
        QVERIFY(repository.deleteDocument(gone.id));
        QCOMPARE(repository.documentCount(), 1);
    }

    void idsAreCheckedBeforeTheyBecomePaths()
    {
        DocumentRepository repository(dataPath());
        const QString outside = m_source->filePath("victim");
        QVERIFY(QDir().mkpath(outside));
        // Seen from the documents folder, the two steps up lead out of the library to the
        // directory that holds both temporary directories, and from there into the source one. The
        // id would therefore name the existing victim folder if it were joined to the path
        // unchecked.
        const Result<void> deleted = repository.deleteDocument(QStringLiteral("../../") + QFileInfo(m_source->path()).fileName() + "/victim");
        QVERIFY(!deleted);
        QCOMPARE(deleted.error().code, QStringLiteral("invalid_id"));
        QVERIFY(QFileInfo(outside).isDir());

        UserDocument hostile;
        hostile.id = QStringLiteral("../hostile");
        // The same rule applies to saving, which fails, and to contentPath, which answers with an
        // empty string instead of a path outside the library.
        QVERIFY(!repository.saveDocument(hostile));
        QVERIFY(repository.contentPath(hostile).isEmpty());

        // A row of a hand-edited index pointing outside the library is ignored, not followed.
        DocumentsIndex index;
        DocumentIndexItem row;
        row.id = QStringLiteral("../../etc");
        row.createdAt = QDateTime::currentDateTimeUtc();
        // The file is written by the index type itself, so it is well formed and the row's id is
        // what gets it dropped.
        index.documents = {row};
        QFile file(repository.indexPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(index.toJsonBytes());
        file.close();
        DocumentRepository reloaded(dataPath());
        QVERIFY(reloaded.isEmpty());
    }

    void damagedIndexIsKeptAsideAndTheLibraryRebuilt_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated") << QByteArray("{\"version\": 1, \"documents\": [");
        // The length is given because the text starts with a zero byte, at which the constructor
        // would otherwise stop and yield an empty array. Two control bytes and the 7 letters of
        // "garbage" make 9.
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9);
        // This one is valid JSON. A row that lacks a required field makes the whole index count as
        // damaged, just like a syntax error.
        QTest::newRow("row without isIndexed") << QByteArray("{\"version\":1,\"totalSizeBytes\":0,\"documents\":[{\"id\":\"x\"}]}");
    }
    void damagedIndexIsKeptAsideAndTheLibraryRebuilt()
    {
        QFETCH(QByteArray, damage);
        QStringList ids;
        {
            DocumentRepository repository(dataPath());
            ids.append(repository.importFile(sourceFile("one.txt", "one"))->id);
            ids.append(repository.importFile(sourceFile("two.md", "# two"))->id);
        }
        QFile index(dataPath() + "/documents.json");
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write(damage);
        index.close();

        DocumentRepository reloaded(dataPath());
        QCOMPARE(reloaded.documentCount(), 2);
        // The rebuilt total comes from the document folders, as the index is unusable: 3 bytes of
        // "one" and 5 of "# two" make 8.
        QCOMPARE(reloaded.totalSizeBytes(), 8);
        // The end of the name varies, hence the wildcard. There must be one such file, holding the
        // damaged bytes unchanged.
        const QStringList aside = QDir(dataPath()).entryList({"documents.json.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(dataPath() + "/" + aside.first()), damage);

        // The next write lists every document again; nothing was replaced by an empty list.
        QVERIFY(reloaded.importFile(sourceFile("three.txt", "three")));
        QCOMPARE(indexIds(reloaded.indexPath()).size(), 3);
        for (const QString &id : ids)
            QVERIFY(indexIds(reloaded.indexPath()).contains(id));
    }

    void documentWithUnreadableMetadataKeepsItsRow()
    {
        QString damagedId;
        {
            DocumentRepository repository(dataPath());
            damagedId = repository.importFile(sourceFile("damaged.txt", "damaged"))->id;
            QVERIFY(repository.importFile(sourceFile("fine.txt", "fine")));
        }
        QFile metadata(dataPath() + "/documents/" + damagedId + "/metadata.json");
        QVERIFY(metadata.open(QIODevice::WriteOnly | QIODevice::Truncate));
        metadata.write("{ not json");
        metadata.close();

        DocumentRepository reloaded(dataPath());
        // The damaged document is not listed, as its metadata cannot be read. Its index row must
        // survive the next write all the same, and its content stays untouched.
        QCOMPARE(reloaded.documentCount(), 1);
        QVERIFY(reloaded.importFile(sourceFile("more.txt", "more")));
        QVERIFY(indexIds(reloaded.indexPath()).contains(damagedId));
        QCOMPARE(readAll(dataPath() + "/documents/" + damagedId + "/content.txt"), QByteArray("damaged"));
    }

    // Document folders the index does not name come back into the library and its index: without
    // an index, and with one written before the last imports of a batch came in (a crash or a kill
    // before the index followed them). A folder whose metadata cannot be read is left as it is.
    void foldersTheIndexLacksAreTakenBack_data()
    {
        QTest::addColumn<bool>("indexRemoved");
        QTest::newRow("no index") << true;
        QTest::newRow("index without the last imports") << false;
    }
    void foldersTheIndexLacksAreTakenBack()
    {
        QFETCH(bool, indexRemoved);
        QStringList ids;
        QByteArray indexBefore;
        {
            DocumentRepository repository(dataPath());
            ids.append(repository.importFile(sourceFile("first.txt", "first"))->id);
            // Taken after the first import only, so these bytes name one document. Putting them
            // back later imitates an index that fell behind the folders.
            indexBefore = readAll(repository.indexPath());
            QFuture<Result<UserDocument>> second = repository.importFileInBackground(sourceFile("second.md", "second"));
            QFuture<Result<UserDocument>> third = repository.importFileInBackground(sourceFile("third.txt", "third"));
            QTRY_VERIFY(second.isFinished() && third.isFinished());
            ids << second.result()->id << third.result()->id;
        }
        QFile index(dataPath() + "/documents.json");
        if (indexRemoved) {
            QVERIFY(index.remove());
        } else {
            // Done after the first repository is gone, so that no late write of its own can
            // replace the old index.
            QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(index.write(indexBefore), indexBefore.size());
            index.close();
            // Confirms the starting point: the index names the first document only, while the
            // folders of all three are on disk.
            QCOMPARE(indexIds(dataPath() + "/documents.json"), QStringList{ids.first()});
        }
        // A generated id gives the folder a valid name, so its unreadable metadata is what keeps
        // it out of the library.
        const QString unreadable = dataPath() + "/documents/" + UserDocument::generateId();
        QVERIFY(QDir().mkpath(unreadable));
        QFile damaged(unreadable + "/metadata.json");
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{ not json");
        damaged.close();

        DocumentRepository reloaded(dataPath());
        QStringList listed;
        for (const UserDocument &d : reloaded.documents())
            listed.append(d.id);
        // Both lists are sorted because only the set of documents matters here, not their order.
        std::sort(ids.begin(), ids.end());
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, ids);
        if (!indexRemoved) {
            QStringList inIndex = indexIds(reloaded.indexPath());
            std::sort(inIndex.begin(), inIndex.end());
            QCOMPARE(inIndex, ids);
            // All three contents count again: 5 + 6 + 5 = 16 bytes.
            QCOMPARE(reloaded.totalSizeBytes(), qint64(QByteArray("firstsecondthird").size()));
        }
        QCOMPARE(readAll(unreadable + "/metadata.json"), QByteArray("{ not json"));
    }
};

// Provides the application object and event loop that background imports need, without requiring a
// display.
QTEST_GUILESS_MAIN(TstDocumentRepository)
#include "tst_documentrepository.moc"
