#include "FileStorageManager.h"
#include "LanguageManager.h"
#include "RecordingsListModel.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The recordings tab's state over a real record store on disk.
class TstRecordingsListModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FileStorageManager> m_storage;
    std::unique_ptr<RecordsRepository> m_repository;

    void save(const QString &id, const QString &title, std::optional<QString> language, bool speaker, qint64 size = 2'500'000)
    {
        VoiceRecord r;
        r.id = id;
        r.title = title;
        r.createdAt = QDateTime::currentDateTimeUtc();
        r.durationMs = 3'723'000;
        r.language = language;
        r.hasSpeakerAudio = speaker;
        r.fileSizeBytes = size;
        TranscriptionBubble b;
        b.source = QStringLiteral("speaker");
        b.text = QStringLiteral("we agreed to ship the release on Friday after the review");
        r.transcriptionBubbles << b;
        QVERIFY(!m_storage->createRecordingDirectory(id).isEmpty());
        QString error;
        QVERIFY2(m_repository->saveRecord(r, &error), qPrintable(error));
    }

    static QString role(const RecordingsListModel &model, int row, RecordingsListModel::Role role)
    {
        return model.data(model.index(row), role).toString();
    }

    /** A row's title or detail line and what is marked in it, as [text, mark]. */
    static QStringList lineAndMark(const RecordingsListModel &model, int row, RecordingsListModel::Role role)
    {
        return model.data(model.index(row), role).toStringList();
    }

    /** The ids the search rule gives over the whole store for @p model's search, filters and order. */
    QStringList expectedIds(const RecordingsListModel &model) const
    {
        const std::optional<QString> language = model.filterLanguage().isEmpty() ? std::nullopt : std::optional(model.filterLanguage());
        QStringList ids;
        for (const VoiceRecord &r : SortOption::filter(m_repository->records(), model.searchText(), language, model.filterDualAudioOnly(),
                                                       model.sortOption()))
            ids << r.id;
        return ids;
    }

private slots:
    void init()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_dir = std::make_unique<QTemporaryDir>();
        m_storage = std::make_unique<FileStorageManager>(m_dir->path());
        m_repository = std::make_unique<RecordsRepository>(m_storage.get());
        save(QStringLiteral("rec_1700000001_aaaaaaaa"), QStringLiteral("Budget review"), QStringLiteral("en"), true);
        save(QStringLiteral("rec_1700000002_bbbbbbbb"), QStringLiteral("Standup"), QStringLiteral("ru"), false);
        save(QStringLiteral("rec_1700000003_cccccccc"), QStringLiteral("Hiring sync"), std::nullopt, true);
    }

    // A switch of the interface language reaches the rows already shown: their dates and sizes
    // are written anew in the new language.
    void rowsFollowALanguageSwitch()
    {
        SettingsManager settings(m_dir->filePath(QStringLiteral("settings.json")));
        LanguageManager language(&settings);
        LanguageManager::setShared(&language);
        const auto unshare = qScopeGuard([] { LanguageManager::setShared(nullptr); });
        RecordingsListModel model(m_repository.get());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(role(model, 0, RecordingsListModel::SizeTextRole).endsWith(QStringLiteral(" MB")));
        language.setCurrentLanguageCode(QStringLiteral("ru"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        const QList<int> roles = changed.first().at(2).value<QList<int>>();
        QVERIFY(roles.contains(RecordingsListModel::DateTextRole) && roles.contains(RecordingsListModel::SizeTextRole));
        QCOMPARE(role(model, 0, RecordingsListModel::SizeTextRole), QStringLiteral("2,5 МБ"));
        const QString date = role(model, 0, RecordingsListModel::DateTextRole);
        QVERIFY2(date.contains(QRegularExpression(QStringLiteral("[\\x{0400}-\\x{04FF}]"))), qPrintable(date));
    }

    // A large library is read after the window shows: until then the list is empty without being
    // known to be (the tab shows no "no recordings" state), and the rows come with the load.
    void readingTheLibraryIsNotAnEmptyLibrary()
    {
        RecordsRepository background(m_storage.get(), nullptr, RecordsRepository::Loading::Background);
        RecordingsListModel model(&background);
        QSignalSpy changed(&model, &RecordingsListModel::recordsChanged);
        QVERIFY(!model.loaded());
        QCOMPARE(model.filteredCount(), 0);
        background.startLoading();
        QTRY_VERIFY(model.loaded());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.filteredCount(), 3);
        QCOMPARE(model.rowCount(), 3);
    }

    // A records list naming a record twice (a file edited by hand) shows the record once, and
    // the rows the view is told of, search after search, are the rows shown.
    void recordNamedTwiceIsOneRow()
    {
        QFile file(m_storage->recordsIndexURL());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject index = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray rows = index.value(QStringLiteral("records")).toArray();
        for (const QJsonValue &row : index.value(QStringLiteral("records")).toArray())
            rows.append(row);
        index.insert(QStringLiteral("records"), rows);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(QJsonDocument(index).toJson()) > 0);
        file.close();

        RecordsRepository reloaded(m_storage.get());
        RecordingsListModel model(&reloaded);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QList<QPair<QString, QStringList>> searches{
            {QString(), {"rec_1700000001_aaaaaaaa", "rec_1700000002_bbbbbbbb", "rec_1700000003_cccccccc"}},
            {QStringLiteral("budget"), {"rec_1700000001_aaaaaaaa"}},
            {QStringLiteral("u"), {"rec_1700000001_aaaaaaaa", "rec_1700000002_bbbbbbbb"}},
            {QString(), {"rec_1700000001_aaaaaaaa", "rec_1700000002_bbbbbbbb", "rec_1700000003_cccccccc"}},
        };
        for (const auto &[query, ids] : searches) {
            model.setSearchText(query);
            QStringList shown;
            for (int row = 0; row < model.rowCount(); ++row)
                shown << role(model, row, RecordingsListModel::RecordIdRole);
            QCOMPARE(shown, model.shownIds());
            shown.sort();
            QCOMPARE(shown, ids);
        }
    }

    void rowsAndFacts()
    {
        RecordingsListModel model(m_repository.get());
        QAbstractItemModelTester tester(&model);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(role(model, 0, RecordingsListModel::DurationTextRole), QStringLiteral("62:03"));
        QCOMPARE(role(model, 0, RecordingsListModel::SizeTextRole).remove(QLatin1Char(',')).remove(QLatin1Char('.')), QStringLiteral("25 MB"));
        QCOMPARE(model.totalRecordings(), 3);
        // month, day, hour and minute; never seconds
        QVERIFY2(!role(model, 0, RecordingsListModel::DateTextRole).contains(QRegularExpression(QStringLiteral(R"(\d:\d\d:\d\d)"))),
                 qPrintable(role(model, 0, RecordingsListModel::DateTextRole)));
        QCOMPARE(model.availableLanguages(), (QStringList{"en", "ru"}));
        QVERIFY(!model.hasActiveSearch());
    }

    void searchShowsThePassageOrTheTitle()
    {
        RecordingsListModel model(m_repository.get());
        model.setSearchText(QStringLiteral("FRIDAY"));
        QCOMPARE(model.rowCount(), 3);
        // a found passage comes with its mark
        QCOMPARE(lineAndMark(model, 0, RecordingsListModel::DetailLineRole).value(1), QStringLiteral("FRIDAY"));
        QVERIFY(lineAndMark(model, 0, RecordingsListModel::DetailLineRole).value(0).contains(QStringLiteral("Friday")));
        model.setSearchText(QStringLiteral("budget"));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(lineAndMark(model, 0, RecordingsListModel::TitleLineRole).value(1), QStringLiteral("budget"));
        // the title matched: the line below is the preview, not a passage
        QCOMPARE(lineAndMark(model, 0, RecordingsListModel::DetailLineRole).value(1), QString());
        QVERIFY(lineAndMark(model, 0, RecordingsListModel::DetailLineRole).value(0).startsWith(QStringLiteral("They: ")));
    }

    // A row's lines come each with what to mark in it, as one value: the title marked when it holds
    // the search, the passage marked, the preview and the title of a row found by its transcript
    // not; the same when a worker found the rows (and their passages) as on the GUI thread.
    void linesComeWithTheirMarks_data()
    {
        QTest::addColumn<qsizetype>("backgroundFrom");
        QTest::newRow("GUI thread") << qsizetype(1'000'000);
        QTest::newRow("worker") << qsizetype(0);
    }
    void linesComeWithTheirMarks()
    {
        QFETCH(qsizetype, backgroundFrom);
        RecordingsListModel model(m_repository.get());
        model.setBackgroundFilterFrom(backgroundFrom);
        const auto line = [&model](int row, RecordingsListModel::Role role) { return model.data(model.index(row), role).toStringList(); };
        const auto search = [&model](const QString &text) {
            model.setSearchText(text);
            return QTest::qWaitFor([&] { return model.shownSearchText() == text; }, 10000);
        };
        QVERIFY(search(QStringLiteral("FRIDAY")));
        QCOMPARE(model.rowCount(), 3);
        // (the passages worked out here, row by row as the view asks)
        RecordingsListModel here(m_repository.get());
        here.setBackgroundFilterFrom(1'000'000);
        here.setSearchText(QStringLiteral("FRIDAY"));
        QCOMPARE(here.shownIds(), model.shownIds());
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString passage = lineAndMark(model, row, RecordingsListModel::DetailLineRole).value(0);
            QVERIFY(passage.contains(QStringLiteral("Friday")));
            QCOMPARE(passage, lineAndMark(here, row, RecordingsListModel::DetailLineRole).value(0));
            QCOMPARE(line(row, RecordingsListModel::DetailLineRole), (QStringList{passage, QStringLiteral("FRIDAY")}));
            QCOMPARE(line(row, RecordingsListModel::TitleLineRole), (QStringList{role(model, row, RecordingsListModel::TitleRole), QString()}));
        }
        QVERIFY(search(QStringLiteral("budget")));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(line(0, RecordingsListModel::TitleLineRole), (QStringList{role(model, 0, RecordingsListModel::TitleRole), QStringLiteral("budget")}));
        const QStringList preview = line(0, RecordingsListModel::DetailLineRole);
        QCOMPARE(preview.size(), 2);
        QVERIFY(preview.first().startsWith(QStringLiteral("They: ")));
        QCOMPARE(preview.last(), QString());
        QVERIFY(search(QString()));
        QCOMPARE(line(0, RecordingsListModel::TitleLineRole).last(), QString());
    }

    // The folded texts the search compares are kept between keystrokes: a record saved again with
    // a new title or transcript (more bubbles, or as many with other words) is found by what it
    // says now, and never by what it said before; a hit never runs from one bubble into the next;
    // title order is the same as without them.
    void searchFollowsRecordsSavedAgain()
    {
        RecordingsListModel model(m_repository.get());
        model.setSearchText(QStringLiteral("friday"));
        QCOMPARE(model.rowCount(), 3);

        VoiceRecord changed = *m_repository->record(QStringLiteral("rec_1700000001_aaaaaaaa"));
        changed.transcriptionBubbles[0].text = QStringLiteral("Alpha");
        TranscriptionBubble second;
        second.source = QStringLiteral("microphone");
        second.text = QStringLiteral("Beta moved to Monday");
        changed.transcriptionBubbles << second;
        QVERIFY(m_repository->saveRecord(changed));
        VoiceRecord renamed = *m_repository->record(QStringLiteral("rec_1700000002_bbbbbbbb"));
        renamed.title = QStringLiteral("Ärger im Zoo");
        QVERIFY(m_repository->saveRecord(renamed));
        VoiceRecord reworded = *m_repository->record(QStringLiteral("rec_1700000003_cccccccc"));
        reworded.transcriptionBubbles[0].text = QStringLiteral("we agreed to ship the release on Thursday after the review");
        QVERIFY(m_repository->saveRecord(reworded));

        const QList<QPair<QString, QStringList>> searches{
            {QStringLiteral("friday"), {"rec_1700000002_bbbbbbbb"}},
            {QStringLiteral("thursday"), {"rec_1700000003_cccccccc"}},
            {QStringLiteral("MONDAY"), {"rec_1700000001_aaaaaaaa"}},
            {QStringLiteral("alpha"), {"rec_1700000001_aaaaaaaa"}},
            {QStringLiteral("alphabeta"), {}},
            {QStringLiteral("alpha") + QChar(0) + QStringLiteral("beta"), {}},
            {QStringLiteral("A\u0308rger"), {"rec_1700000002_bbbbbbbb"}},  // decomposed: canonically the same
            {QStringLiteral("standup"), {}},
        };
        for (const auto &[query, ids] : searches) {
            model.setSearchText(query);
            QCOMPARE(model.shownIds(), ids);
        }
        model.setSearchText(QString());
        model.setSortOption(SortOption::TitleAZ);
        QCOMPARE(model.shownIds(), (QStringList{"rec_1700000001_aaaaaaaa", "rec_1700000003_cccccccc", "rec_1700000002_bbbbbbbb"}));
        QVERIFY(m_repository->deleteRecord(QStringLiteral("rec_1700000003_cccccccc")));
        model.setSearchText(QStringLiteral("friday"));
        QCOMPARE(model.shownIds(), QStringList{"rec_1700000002_bbbbbbbb"});
    }

    // A keystroke or a filter tells the view which rows left and which came, so the list keeps the
    // items of the rows that stay; the rows are always what the filter function gives, and rows
    // kept learn that their search lines changed. Only another order resets the rows.
    void changesReachTheViewAsRowsThatLeaveAndCome()
    {
        save(QStringLiteral("rec_1700000004_dddddddd"), QStringLiteral("Budget sync"), QStringLiteral("en"), false);
        save(QStringLiteral("rec_1700000005_eeeeeeee"), QStringLiteral("Standup notes"), QStringLiteral("en"), true);
        save(QStringLiteral("rec_1700000006_ffffffff"), QStringLiteral("Budget plan"), QStringLiteral("ru"), true);
        RecordingsListModel model(m_repository.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const auto expected = [&] { return expectedIds(model); };
        const QList<std::function<void()>> steps{
            [&] { model.setSearchText(QStringLiteral("b")); },
            [&] { model.setSearchText(QStringLiteral("bu")); },
            [&] { model.setSearchText(QStringLiteral("budget s")); },
            [&] { model.setSearchText(QStringLiteral("s")); },
            [&] { model.setFilterDualAudioOnly(true); },
            [&] { model.setFilterLanguage(QStringLiteral("en")); },
            [&] { model.clearSearch(); },
        };
        for (const auto &step : steps) {
            step();
            QCOMPARE(model.shownIds(), expected());
        }
        QCOMPARE(resets.size(), 0);
        QVERIFY(!removed.isEmpty() && !inserted.isEmpty());
        // the first keystroke told the kept rows that their found passage changed
        QVERIFY(std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant> &signal) {
            const QList<int> roles = signal.at(2).value<QList<int>>();
            return roles.contains(RecordingsListModel::DetailLineRole) && roles.contains(RecordingsListModel::TitleLineRole);
        }));
        model.setSortOption(SortOption::TitleAZ);
        QCOMPARE(model.shownIds(), expected());
        QCOMPARE(resets.size(), 1);
    }

    // However the rows shown and the next ones differ, the view is told of rows that leave and
    // come ending in exactly the next rows (the item model tester checks each step), and the rows
    // kept keep their items (their persistent indexes follow them), whether the change is worked
    // out on the GUI thread or on the worker; past a few dozen runs only the top rows keep theirs,
    // and only another order resets. Each list is the recordings whose title holds a word.
    void rowChangesEndInTheNextRows_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<bool>("reorder");
        QTest::addColumn<bool>("everyKeptRowStays");
        // (the next rows are of a search shown before: they are taken again)
        QTest::addColumn<bool>("shownBefore");
        QList<int> all, even;
        for (int i = 0; i < 120; ++i) {
            all << i;
            if (i % 2 == 0)
                even << i;
        }
        for (const bool worker : {false, true}) {
            const auto row = [worker](const char *name) -> QTestData & {
                return QTest::addRow("%s%s", name, worker ? ", on the worker" : "");
            };
            row("none to some") << QList<int>{} << QList<int>{0, 1, 2} << false << true << false;
            row("some to none") << QList<int>{0, 1, 2} << QList<int>{} << false << true << false;
            row("all new") << QList<int>{0, 1, 2} << QList<int>{3, 4, 5} << false << true << false;
            row("one removed") << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{0, 1, 2, 4, 5} << false << true << false;
            row("one inserted") << QList<int>{0, 1, 2, 4} << QList<int>{0, 1, 2, 3, 4} << false << true << false;
            row("first gone, last new") << QList<int>{0, 1, 2} << QList<int>{1, 2, 3} << false << true << false;
            row("removed and inserted between kept") << QList<int>{0, 2, 4, 6, 8} << QList<int>{1, 2, 3, 6, 7, 9} << false << true << false;
            row("every other row gone") << all << even << false << false << false;
            row("reordered") << QList<int>{0, 1, 2, 3, 4} << QList<int>{0, 1, 2, 3, 4} << true << false << false;
            row("rows come back, shown before") << QList<int>{0, 2, 4} << QList<int>{0, 1, 2, 3, 4, 5} << false << true << true;
            row("rows leave and come, shown before") << QList<int>{0, 2, 4, 6} << QList<int>{1, 2, 3, 6} << false << true << true;
            row("every other row back, shown before") << even << all << false << false << true;
        }
    }

    void rowChangesEndInTheNextRows()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(bool, reorder);
        QFETCH(bool, everyKeptRowStays);
        QFETCH(bool, shownBefore);
        const bool worker = QString::fromLatin1(QTest::currentDataTag()).endsWith(QStringLiteral("worker"));
        // newest first by date, the other way round by title
        const int count = int(std::max(before.isEmpty() ? 0 : *std::max_element(before.cbegin(), before.cend()),
                                       after.isEmpty() ? 0 : *std::max_element(after.cbegin(), after.cend()))) + 1;
        const QDateTime newest = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        for (int i = 0; i < count; ++i) {
            VoiceRecord r;
            r.id = QStringLiteral("rec_%1_%2").arg(1800000000 - i * 60).arg(i, 8, 10, QLatin1Char('0'));
            r.title = QStringLiteral("Row %1").arg(999 - i) + (before.contains(i) ? QStringLiteral(" zqold") : QString())
                      + (after.contains(i) ? QStringLiteral(" zqnew") : QString());
            r.createdAt = newest.addSecs(-i * 60);
            QVERIFY(!m_storage->createRecordingDirectory(r.id).isEmpty());
            QVERIFY(m_repository->saveRecord(r));
        }
        RecordingsListModel model(m_repository.get());
        if (worker)
            model.setBackgroundFilterFrom(0);
        QSignalSpy rows(&model, &RecordingsListModel::filteredCountChanged);
        const auto step = [&](const std::function<void()> &change) {
            const qsizetype seen = rows.size();
            change();
            QTRY_COMPARE(rows.size(), seen + 1);
        };
        if (shownBefore)
            step([&] { model.setSearchText(QStringLiteral("zqnew")); });
        step([&] { model.setSearchText(QStringLiteral("zqold")); });
        QCOMPARE(model.rowCount(), before.size());
        // the rows a view has, as the changes it is told of leave them
        qsizetype viewRows = model.rowCount();
        connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) { viewRows += last - first + 1; });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&](const QModelIndex &, int first, int last) { viewRows -= last - first + 1; });
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { viewRows = model.rowCount(); });

        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QList<QPair<QString, QPersistentModelIndex>> kept;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString id = role(model, row, RecordingsListModel::RecordIdRole);
            if (after.contains(int(id.section(QLatin1Char('_'), 2).toInt())))
                kept.append({id, QPersistentModelIndex(model.index(row))});
        }
        if (reorder) {
            step([&] { model.setSortOption(SortOption::TitleAZ); });
            step([&] { model.setSearchText(QStringLiteral("zqnew")); });
        } else {
            step([&] { model.setSearchText(QStringLiteral("zqnew")); });
        }

        QStringList expected;
        for (const VoiceRecord &r : SortOption::filter(m_repository->records(), model.searchText(), std::nullopt, false, model.sortOption()))
            expected << r.id;
        QCOMPARE(expected.size(), after.size());
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << role(model, row, RecordingsListModel::RecordIdRole);
        QCOMPARE(shown, expected);
        QCOMPARE(model.shownIds(), expected);
        QCOMPARE(model.filteredCount(), int(expected.size()));
        QCOMPARE(viewRows, expected.size());
        QCOMPARE(resets.size(), reorder ? 1 : 0);
        // a persistent index that survived points at its own row; the top kept row always survives
        qsizetype stayed = 0;
        for (const auto &[id, index] : std::as_const(kept)) {
            if (!index.isValid())
                continue;
            ++stayed;
            QCOMPARE(index.data(RecordingsListModel::RecordIdRole).toString(), id);
        }
        if (everyKeptRowStays)
            QCOMPARE(stayed, kept.size());
        else if (!reorder)
            QVERIFY(stayed > 0 && stayed < kept.size());
    }

    // A large library's rows are worked out on a worker and follow the newest search: an older
    // search's rows never come last, and a store change that a keystroke overtook still reaches
    // the rows kept (every role) and the store's figures.
    void largeLibraryRowsFollowTheNewestSearch()
    {
        RecordingsListModel model(m_repository.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first two keystrokes' rows come later, by the event loop; the last one's are waited
        // for in its own turn. The one worker takes the searches in turn, so the older two have
        // ended and their rows are on their way by then: they come after the newest's.
        model.setBackgroundFilterFrom(0, std::chrono::milliseconds(0));
        QSignalSpy rows(&model, &RecordingsListModel::filteredCountChanged);
        model.setSearchText(QStringLiteral("s"));
        model.setSearchText(QStringLiteral("st"));
        model.setBackgroundFilterFrom(0, std::chrono::milliseconds(60000));
        model.setSearchText(QStringLiteral("hiring"));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(role(model, 0, RecordingsListModel::TitleRole), QStringLiteral("Hiring sync"));
        // what the older searches found is handed over now
        QCoreApplication::sendPostedEvents();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(role(model, 0, RecordingsListModel::TitleRole), QStringLiteral("Hiring sync"));
        QCOMPARE(model.filteredCount(), 1);
        model.setBackgroundFilterFrom(0);

        QSignalSpy store(&model, &RecordingsListModel::recordsChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        VoiceRecord renamed = m_repository->records().at(0);
        for (const VoiceRecord &record : m_repository->records())
            if (record.title == QStringLiteral("Hiring sync"))
                renamed = record;
        renamed.title = QStringLiteral("Hiring sync, second round");
        QString error;
        QVERIFY2(m_repository->saveRecord(renamed, &error), qPrintable(error));
        model.setSearchText(QStringLiteral("hiring s"));
        QTRY_VERIFY(!store.isEmpty());
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(role(model, 0, RecordingsListModel::TitleRole), QStringLiteral("Hiring sync, second round"));
        const bool everyRole = std::any_of(changed.cbegin(), changed.cend(),
                                           [](const QList<QVariant> &signal) { return signal.at(2).value<QList<int>>().isEmpty(); });
        QVERIFY2(everyRole, "the view was not told that the renamed row changed");
    }

    // A large library's rows come a moment after the keystroke: until they do, the rows shown keep
    // marking the search they were found with, and the marks change with the rows, in one turn.
    void rowsMarkTheSearchTheyWereFoundWith()
    {
        RecordingsListModel model(m_repository.get());
        model.setBackgroundFilterFrom(0, std::chrono::milliseconds(0));
        model.setSearchText(QStringLiteral("s"));
        QTRY_COMPARE(model.shownSearchText(), QStringLiteral("s"));
        QCOMPARE(model.rowCount(), 3);
        const int hiring = int(model.shownIds().indexOf(QStringLiteral("rec_1700000003_cccccccc")));
        QVERIFY(hiring >= 0);
        QList<std::pair<QString, int>> marked;  // (search marked, rows) at each change of the marked search
        connect(&model, &RecordingsListModel::shownSearchTextChanged, this,
                [&] { marked.append({model.shownSearchText(), model.rowCount()}); });

        model.setSearchText(QStringLiteral("st"));
        // its rows are on their way: "Hiring sync" is still shown, marked for "s"
        QCOMPARE(model.shownSearchText(), QStringLiteral("s"));
        QCOMPARE(lineAndMark(model, hiring, RecordingsListModel::TitleLineRole).value(1), QStringLiteral("s"));
        QTRY_COMPARE(marked.size(), 1);
        QCOMPARE(marked.first(), std::pair(QStringLiteral("st"), 1));
        QCOMPARE(role(model, 0, RecordingsListModel::TitleRole), QStringLiteral("Standup"));
        QCOMPARE(lineAndMark(model, 0, RecordingsListModel::TitleLineRole).value(1), QStringLiteral("st"));
    }

    // Rows the worker has ready within the wait come in the keystroke's own turn, so that the typed
    // letter and its rows reach the screen in one frame; nothing of those searches comes later.
    void rowsReadyWithinTheWaitComeAtOnce()
    {
        RecordingsListModel model(m_repository.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setBackgroundFilterFrom(0, std::chrono::seconds(30));
        QSignalSpy shown(&model, &RecordingsListModel::shownSearchTextChanged);
        for (const auto &[search, title] : {std::pair(QStringLiteral("s"), QString()), std::pair(QStringLiteral("st"), QStringLiteral("Standup")),
                                            std::pair(QStringLiteral("hiring"), QStringLiteral("Hiring sync"))}) {
            const qsizetype before = shown.size();
            model.setSearchText(search);
            QCOMPARE(shown.size(), before + 1);
            QCOMPARE(model.shownSearchText(), search);
            if (!title.isEmpty()) {
                QCOMPARE(model.rowCount(), 1);
                QCOMPARE(role(model, 0, RecordingsListModel::TitleRole), title);
            }
        }
        QTest::qWait(100);
        QCOMPARE(model.shownSearchText(), QStringLiteral("hiring"));
        QCOMPARE(shown.size(), 3);
    }

    // A search that holds the one shown compares only the rows shown, and one shown before (a key
    // deleted, a clear) takes its rows again; whatever the keys, deletions, filters and store
    // changes, and in whatever turns they come, the rows are always exactly what
    // the search rule gives over the whole store, on the GUI thread and on the worker. A step is a
    // search typed, or "@en" / "@" (language), "@dual" / "@all", "@title" / "@newest" (order),
    // "@clear", "!rename" (the store renames a recording to hold "cafe"); steps joined by "|" come
    // in the same turn.
    void narrowedSearchesFindWhatTheWholeStoreGives_data()
    {
        QTest::addColumn<QStringList>("steps");
        const QString cafeDecomposed = QString::fromUtf8("cafe\xcc\x81");
        for (const bool worker : {false, true}) {
            const auto row = [worker](const char *name) -> QTestData & {
                return QTest::addRow("%s%s", name, worker ? ", on the worker" : "");
            };
            row("typed and deleted") << QStringList{"c", "ca", "caf", "cafe", "caf", "ca", "c", "", "f", "fr"};
            row("an accent typed after its letter") << QStringList{"caf", "cafe", cafeDecomposed, cafeDecomposed + " ", "café"};
            row("case") << QStringList{"F", "FR", "fri", "FRID", "Frida"};
            row("russian") << QStringList{"п", "пя", "Пят", "пятн", "пятни", "пятн", "ё", "ёл", "Ёлк", "ЕЛК"};
            row("filters between keys") << QStringList{"@en", "c", "ca", "@", "caf", "@dual", "cafe", "@all", "@title", "ca", "caf"};
            row("filters and keys in one turn") << QStringList{"ca", "@|caf", "@en|cafe", "@dual|caf", "@all|@title|ca", "@clear|c"};
            row("the store changes between keys") << QStringList{"caf", "!rename|cafe", "cafe "};
            row("back to a search after the store changed") << QStringList{"caf", "cafe", "!rename", "caf", "", "@title", "ca", "@newest", "ca"};
        }
    }

    void narrowedSearchesFindWhatTheWholeStoreGives()
    {
        QFETCH(QStringList, steps);
        const bool worker = QString::fromLatin1(QTest::currentDataTag()).endsWith(QStringLiteral("worker"));
        const QDateTime newest = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        const QList<std::tuple<QString, QString, bool, QString>> more{
            {QStringLiteral("Café meeting"), QStringLiteral("en"), false, QStringLiteral("we met at the café on Friday")},
            {QStringLiteral("Cafe sync"), QStringLiteral("ru"), true, QStringLiteral("кафе у офиса, Пятница")},
            {QStringLiteral("Ärger im Büro"), QStringLiteral("en"), true, QStringLiteral("Straße gesperrt, cafeteria zu")},
            {QStringLiteral("Пятничный отчёт"), QStringLiteral("ru"), true, QStringLiteral("ЁЛКА и ёлка, Frida")},
            {QString::fromUtf8("Cafe\xcc\x81 au lait"), QStringLiteral("en"), false, QStringLiteral("fresh coffee")},
        };
        for (qsizetype i = 0; i < more.size(); ++i) {
            const auto &[title, language, speaker, text] = more.at(i);
            VoiceRecord r;
            r.id = QStringLiteral("rec_%1_%2").arg(1800000000 - i * 60).arg(i, 8, 10, QLatin1Char('0'));
            r.title = title;
            r.createdAt = newest.addSecs(-i * 60);
            r.language = language;
            r.hasSpeakerAudio = speaker;
            TranscriptionBubble b;
            b.source = QStringLiteral("speaker");
            b.text = text;
            r.transcriptionBubbles << b;
            QVERIFY(!m_storage->createRecordingDirectory(r.id).isEmpty());
            QVERIFY(m_repository->saveRecord(r));
        }
        RecordingsListModel model(m_repository.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        if (worker)
            model.setBackgroundFilterFrom(0);
        const auto expected = [&] { return expectedIds(model); };
        for (const QString &turn : std::as_const(steps)) {
            for (const QString &step : turn.split(QLatin1Char('|'))) {
                if (step == QStringLiteral("@dual") || step == QStringLiteral("@all")) {
                    model.setFilterDualAudioOnly(step == QStringLiteral("@dual"));
                } else if (step == QStringLiteral("@title") || step == QStringLiteral("@newest")) {
                    model.setSortOption(step == QStringLiteral("@title") ? SortOption::TitleAZ : SortOption::DateNewest);
                } else if (step == QStringLiteral("@clear")) {
                    model.clearSearch();
                } else if (step.startsWith(QLatin1Char('@'))) {
                    model.setFilterLanguage(step.mid(1));
                } else if (step == QStringLiteral("!rename")) {
                    VoiceRecord renamed = *m_repository->record(QStringLiteral("rec_1700000002_bbbbbbbb"));
                    renamed.title = QStringLiteral("Standup at the cafe");
                    QVERIFY(m_repository->saveRecord(renamed));
                } else {
                    model.setSearchText(step);
                }
            }
            const QStringList ids = expected();
            QTRY_COMPARE(model.shownIds(), ids);
            QTRY_COMPARE(model.shownSearchText(), model.searchText());
            QCOMPARE(model.shownIds(), ids);
            QCOMPARE(model.filteredCount(), int(ids.size()));
        }
    }

    void selectAllTakesOnlyTheShown()
    {
        RecordingsListModel model(m_repository.get());
        model.setSelection({QStringLiteral("rec_1700000002_bbbbbbbb")});
        model.setFilterDualAudioOnly(true);
        QCOMPARE(model.rowCount(), 2);
        model.selectAll();
        QCOMPARE(model.selection(), (QSet<QString>{"rec_1700000001_aaaaaaaa", "rec_1700000003_cccccccc"}));
        QCOMPARE(model.contextMenuIds(QStringLiteral("rec_1700000001_aaaaaaaa")).size(), 2);
        QCOMPARE(model.contextMenuIds(QStringLiteral("rec_1700000002_bbbbbbbb")), QStringList{"rec_1700000002_bbbbbbbb"});
        // clearing the filters keeps the search; clearing the search clears everything but the order
        model.setSearchText(QStringLiteral("sync"));
        model.setSortOption(SortOption::TitleAZ);
        model.clearFilters();
        QCOMPARE(model.searchText(), QStringLiteral("sync"));
        QVERIFY(!model.filterActive());
        model.clearSearch();
        QVERIFY(!model.hasActiveSearch());
        QCOMPARE(model.sortOption(), SortOption::TitleAZ);
    }

    void deleteSelectedEmptiesTheSelection()
    {
        RecordingsListModel model(m_repository.get());
        // one selected id is already gone: it fails quietly and the rest is deleted
        model.setSelection({QStringLiteral("rec_1700000001_aaaaaaaa"), QStringLiteral("rec_1700000009_dddddddd")});
        QCOMPARE(model.selectedCount(), 2);
        model.deleteSelected();
        QCOMPARE(model.selectedCount(), 0);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(!QDir(m_storage->recordingsURL()).exists(QStringLiteral("rec_1700000001_aaaaaaaa")));
        // what the store wrote is what a fresh store reads
        RecordsRepository reread(m_storage.get());
        QCOMPARE(reread.records().size(), 2);
        // a language that no record carries any longer stays in force until cleared
        model.setFilterLanguage(QStringLiteral("en"));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.filterActive());
        QCOMPARE(model.availableLanguages(), QStringList{"ru"});
    }
};

QTEST_MAIN(TstRecordingsListModel)
#include "tst_recordingslistmodel.moc"
