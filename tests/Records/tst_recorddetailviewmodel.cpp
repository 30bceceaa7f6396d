/*
 * Drives the state of a recording's page against real files in a temporary folder, with the
 * analysis generator replaced by promises that the test completes. A test stores a record with
 * saved(), opens a page on it with viewModel(), triggers an action and finds the resulting request
 * in m_requests. answer() then completes that request, and the outcome is compared in the view
 * model, in the shared store and in a fresh store that reads the disk. Storage, store and records
 * last for the whole run, while m_requests is emptied before each test, so a test looks up its
 * records by their own ids.
 */
#include "FileStorageManager.h"
#include "LanguageManager.h"
#include "RecordDetailViewModel.h"
#include "RecordId.h"
#include "RecordsRepository.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "WavEncoder.h"
#include "WhisperRecognizer.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Lets a QTest data column hold an optional string, which analysisLanguage_data needs for a record
// without a stored language.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

/** The analysis generator's side of one request, answered when the test says so. */
struct Request
{
    QString transcript;
    AnalysisType type;
    QString language;
    std::optional<QString> recordId;
    // QPromise can be moved but not copied; the shared pointer keeps Request copyable, so it can
    // sit in a QList.
    std::shared_ptr<QPromise<Result<QString>>> promise;
};

// The source is a raw string rather than an enum value, so tests can also store odd ones such as
// "Speaker" or "other".
TranscriptionBubble bubble(const QString &source, const QString &text, qint64 startMs = 0)
{
    TranscriptionBubble b;
    b.source = source;
    b.text = text;
    b.startMs = startMs;
    return b;
}

} // namespace

// The state behind a recording's page over a real record store: the Markdown copy, analyses one at
// a time (the generator answering when the test says so), re-transcription through whisper.cpp
// with its progress, and deletion.
class TstRecordDetailViewModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order: the store goes before the storage whose raw pointer
    // it was given, and the temporary folder goes last.
    std::unique_ptr<FileStorageManager> m_storage;
    std::unique_ptr<RecordsRepository> m_store;
    // Created in retranscribes(), but kept as a member because the shared pointer to it stays set
    // until cleanupTestCase().
    std::unique_ptr<TranscriberPool> m_pool;
    // Requests in order of arrival, so at(n) is the request of the n-th generation that reached
    // the runner in this test.
    QList<Request> m_requests;

    // Writes a record to disk and returns the copy a page is opened with. The fixed start of 10:00
    // local time is what the expected clock times count from: a bubble at 65,000 ms is shown at
    // 10:01.
    VoiceRecord saved(const QList<TranscriptionBubble> &bubbles, std::optional<QString> language = QStringLiteral("en"))
    {
        VoiceRecord r{.id = RecordId::generate(),
                      .title = QStringLiteral("Weekly sync"),
                      .createdAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime),
                      .durationMs = 3'723'000,
                      .language = language,
                      .transcriptionBubbles = bubbles};
        // On failure QVERIFY leaves with a bare return, which a function returning a record cannot
        // do, so the checks sit in a lambda returning void. After a failed check saved() still
        // returns the record, with the test already marked as failed.
        [&] {
            // The folder comes before the save because the record's metadata.json is kept inside
            // it, where storedJson() reads it.
            QVERIFY(!m_storage->createRecordingDirectory(r.id).isEmpty());
            QString error;
            QVERIFY2(m_store->saveRecord(r, &error), qPrintable(error));
        }();
        return r;
    }

    /** A view model whose generator requests wait in m_requests. */
    std::unique_ptr<RecordDetailViewModel> viewModel(const VoiceRecord &record)
    {
        auto vm = std::make_unique<RecordDetailViewModel>(record, m_store.get());
        // The runner captures the fixture and not the view model, so a request can still be
        // answered after its page is destroyed; resultAfterThePageClosed() depends on that.
        vm->setAnalysisRunner([this](const QString &transcript, AnalysisType type, const QString &language,
                                     const std::optional<QString> &recordId, const std::optional<MeetingContext> &) {
            Request request{transcript, type, language, recordId, std::make_shared<QPromise<Result<QString>>>()};
            // The future is handed back started but without a result, which holds the generation
            // in its loading state until answer() is called.
            request.promise->start();
            m_requests << request;
            return request.promise->future();
        });
        return vm;
    }

    // The result has to be added before finish(), since a finished promise takes no more results.
    // Tests follow this with a QTRY_ wait, which runs the event loop until the view model has
    // taken the answer. A plain string becomes a success and an Error a failure.
    static void answer(const Request &request, const Result<QString> &result)
    {
        request.promise->addResult(result);
        request.promise->finish();
    }

    /** The analyses of the record as a fresh store reads them from disk. */
    QList<AnalysisItem> storedAnalyses(const QString &id)
    {
        // A second repository has none of m_store's memory, so what it returns was really written.
        // An unknown id gives an empty list.
        RecordsRepository reread(m_storage.get());
        return reread.record(id).value_or(VoiceRecord{}).analyses;
    }

    // Reads the raw metadata, bypassing the store, which changes a loading item when it reads one.
    // A file that is missing or does not parse gives an empty object.
    QJsonObject storedJson(const QString &id)
    {
        QFile file(QDir(m_storage->recordDirectory(id)).filePath(QStringLiteral("metadata.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private slots:
    void initTestCase()
    {
        // Comes before any manager is created, so standard paths already point to Qt's test
        // locations and not to the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_storage = std::make_unique<FileStorageManager>(m_dir.path());
        // Code that goes through the shared instances then meets the same storage and store that
        // the tests pass on directly.
        FileStorageManager::setShared(m_storage.get());
        m_store = std::make_unique<RecordsRepository>(m_storage.get());
        RecordsRepository::setShared(m_store.get());
        // The interface language sets the default locale; until a language is chosen, a fixed one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    // Runs before every test function and every data row. Dropping an unanswered request destroys
    // its promise, which cancels the future still waiting on it.
    void init() { m_requests.clear(); }

    // Clears the shared pointers while the objects still exist; the objects themselves go later,
    // with the fixture.
    void cleanupTestCase()
    {
        TranscriberPool::setShared(nullptr);
        RecordsRepository::setShared(nullptr);
        FileStorageManager::setShared(nullptr);
    }

    // The expected text is put together from the locale and the string tables at run time, because
    // the exact date and time formats come from Qt's locale data.
    void copyAsMarkdown_data()
    {
        QTest::addColumn<QList<TranscriptionBubble>>("bubbles");
        QTest::addColumn<QString>("interfaceLanguage");
        QTest::addColumn<QString>("expected");
        // Dates and times in the interface language's locale.
        const QLocale en = LanguageManager::localeFor(LanguageManager::Language::english);
        const QLocale ru = LanguageManager::localeFor(LanguageManager::Language::russian);
        // A line's clock time is the record's 10:00 start plus the bubble's offset: 65,000 ms
        // gives 10:01, as the short format drops the 5 seconds, and 3,600,000 ms gives 11:00.
        const auto at = [](const QLocale &locale, int hour, int minute) { return locale.toString(QTime(hour, minute), QLocale::ShortFormat); };
        // The part before the first line: the title as a heading, then the bold label with the
        // long date and the short time.
        const auto head = [&at](const QLocale &locale, const QString &created) {
            return QStringLiteral("# Weekly sync\n\n**%1** %2 %3\n\n").arg(created, locale.toString(QDate(2026, 3, 2), QLocale::LongFormat), at(locale, 10, 0));
        };
        QTest::newRow("you and them, a minute apart")
            << QList{bubble(QStringLiteral("microphone"), QStringLiteral("Shall we start?"), 0),
                     bubble(QStringLiteral("speaker"), QStringLiteral("Yes."), 65'000)}
            << QStringLiteral("en")
            << head(en, QStringLiteral("Created"))
                   + QStringLiteral("**You** [%1]\nShall we start?\n\n**They** [%2]\nYes.\n\n").arg(at(en, 10, 0), at(en, 10, 1));
        // an odd stored source is the user's line; Markdown in the text is copied as it stands
        QTest::newRow("odd source, text as stored")
            << QList{bubble(QStringLiteral("Speaker"), QStringLiteral("*not* # escaped  "), 3'600'000)}
            << QStringLiteral("en") << head(en, QStringLiteral("Created")) + QStringLiteral("**You** [%1]\n*not* # escaped  \n\n").arg(at(en, 11, 0));
        // The labels come from the Russian string table, so rewording a translation does not break
        // this row.
        QTest::newRow("russian interface")
            << QList{bubble(QStringLiteral("speaker"), QStringLiteral("Привет"), 0)} << QStringLiteral("ru")
            << head(ru, LanguageManager::bundleForLanguage(QStringLiteral("ru")).text(QStringLiteral("created")))
                   + QStringLiteral("**%1** [%2]\nПривет\n\n")
                         .arg(LanguageManager::bundleForLanguage(QStringLiteral("ru")).text(QStringLiteral("they")), at(ru, 10, 0));
    }

    void copyAsMarkdown()
    {
        QFETCH(QList<TranscriptionBubble>, bubbles);
        QFETCH(QString, interfaceLanguage);
        QFETCH(QString, expected);
        LanguageManager::shared().setCurrentLanguageCode(interfaceLanguage);
        auto vm = viewModel(saved(bubbles));
        // Without this, text left by an earlier row could pass for a fresh copy.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        vm->copyTranscription();
        // The language is put back before the comparisons, since a failing QCOMPARE returns at
        // once and would leave Russian set for the tests that follow.
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(vm->transcriptLineCount(), int(bubbles.size()));
    }

    // A switch of the interface language reaches the open page: its date and facts are read anew.
    void factsFollowALanguageSwitch()
    {
        auto vm = viewModel(saved({}));
        // Counts one signal for each switch, to Russian and back to English, hence the 2 expected
        // below.
        QSignalSpy changed(vm.get(), &RecordDetailViewModel::localTextsChanged);
        QVERIFY2(vm->createdText().contains(QStringLiteral("March")), qPrintable(vm->createdText()));
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("ru"));
        const QString russian = vm->createdText();
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
        QCOMPARE(changed.size(), 2);
        QVERIFY2(russian.contains(QStringLiteral("марта")), qPrintable(russian));
    }

    // Two quick taps start one generation; the pending item is on disk before the generator runs.
    void oneGenerationAtATime()
    {
        const VoiceRecord record = saved({bubble(QStringLiteral("microphone"), QStringLiteral("We ship on Friday."))});
        auto vm = viewModel(record);
        QCOMPARE(vm->availableTypes().size(), 5);
        // One overload takes the type's name and the other the enum value; using both here shows
        // that they share the same guard.
        vm->generateAnalysis(QStringLiteral("summary"));
        // Already true when the call returns, with no turn of the event loop needed; this is what
        // stops a second tap that follows at once.
        QVERIFY(vm->isGenerating());
        // Has to be registered before the call that logs. The test also fails if the message does
        // not come, so this line proves that the request was refused.
        QTest::ignoreMessage(QtWarningMsg, "[ANALYSIS] Blocked concurrent request for actionItems");
        vm->generateAnalysis(AnalysisType::actionItems);
        QCOMPARE(vm->analyses().size(), 1);
        QCOMPARE(vm->analyses().first().status, AnalysisStatus::loading);
        // A string that is not a UUID parses to the null UUID, so this one check rules out both a
        // malformed id and a null one. The next line requires upper case.
        QVERIFY(QUuid::fromString(vm->analyses().first().id) != QUuid());
        QCOMPARE(vm->analyses().first().id, vm->analyses().first().id.toUpper());
        // on disk as it stands (a store reading it back later would mark it interrupted)
        const QJsonArray pendingOnDisk = storedJson(record.id).value(QStringLiteral("analyses")).toArray();
        QCOMPARE(pendingOnDisk.size(), 1);
        QCOMPARE(pendingOnDisk.first().toObject().value(QStringLiteral("status")).toString(), QStringLiteral("loading"));
        // a retry while a generation runs does nothing either
        vm->retryAnalysis(vm->analyses().first().id);
        QTRY_COMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().type, AnalysisType::summary);
        QCOMPARE(m_requests.first().recordId, std::optional<QString>(record.id));
        // Each bubble becomes a line of the form "[label]: text", with the microphone labelled as
        // the user.
        QCOMPARE(m_requests.first().transcript, QStringLiteral("[You]: We ship on Friday."));

        answer(m_requests.first(), QStringLiteral("Shipping on Friday."));
        QTRY_VERIFY(!vm->isGenerating());
        QCOMPARE(vm->analyses().first().status, AnalysisStatus::success);
        QCOMPARE(storedAnalyses(record.id).first().content, QStringLiteral("Shipping on Friday."));
        // The summary now has an item, so its type is no longer offered; the other four keep their
        // order.
        QCOMPARE(vm->availableTypeNames(),
                 (QStringList{"actionItems", "decisions", "metrics", "coaching"}));
        // the next request is taken once the first has ended
        vm->generateAnalysis(AnalysisType::actionItems);
        QTRY_COMPARE(m_requests.size(), 2);
    }

    // A failure shows in the item and can be retried in place; deleting a loading item drops its result.
    void failRetryAndDelete()
    {
        const VoiceRecord record = saved({bubble(QStringLiteral("speaker"), QStringLiteral("Numbers are up."))});
        auto vm = viewModel(record);
        vm->generateAnalysis(AnalysisType::metrics);
        vm->generateAnalysis(QStringLiteral("noSuchType")); // ignored
        QTRY_COMPARE(m_requests.size(), 1);
        // The logged warning carries the message of the Error passed to answer(), the same text
        // the item shows.
        QTest::ignoreMessage(QtWarningMsg, "[ANALYSIS] Generation failed: The language model is not running.");
        answer(m_requests.at(0), Error{Error::Kind::Unavailable, QStringLiteral("llm.down"),
                                       QStringLiteral("The language model is not running.")});
        QTRY_VERIFY(!vm->isGenerating());
        // A copy, so that the id and creation time can be compared after the retry has changed the
        // item.
        const AnalysisItem failed = vm->analyses().first();
        QCOMPARE(failed.status, AnalysisStatus::error);
        QCOMPARE(failed.content, QString());
        QCOMPARE(failed.errorMessage, std::optional<QString>(QStringLiteral("The language model is not running.")));
        QCOMPARE(storedAnalyses(record.id).first().status, AnalysisStatus::error);

        // A failed item does not hold up other types. The summary is added after it, so the failed
        // item is still first when it is retried.
        vm->generateAnalysis(AnalysisType::summary);
        QTRY_COMPARE(m_requests.size(), 2);
        answer(m_requests.at(1), QStringLiteral("A summary."));
        QTRY_VERIFY(!vm->isGenerating());

        vm->retryAnalysis(QStringLiteral("no-such-id"));
        QVERIFY(!vm->isGenerating());
        // The retry reuses the item instead of adding one: the status returns to loading and the
        // error is cleared, while id, creation time and place in the list stay.
        vm->retryAnalysis(failed.id);
        QVERIFY(vm->isGenerating());
        QCOMPARE(vm->analyses().first().status, AnalysisStatus::loading);
        QCOMPARE(vm->analyses().first().errorMessage, std::nullopt);
        QTRY_COMPARE(m_requests.size(), 3);
        QCOMPARE(m_requests.at(2).type, AnalysisType::metrics);
        answer(m_requests.at(2), QStringLiteral("Talk time 60/40."));
        QTRY_VERIFY(!vm->isGenerating());
        QCOMPARE(vm->analyses().first().id, failed.id);
        QCOMPARE(vm->analyses().first().createdAt, failed.createdAt);
        QCOMPARE(vm->analyses().first().content, QStringLiteral("Talk time 60/40."));

        // deleted while loading: gone at once, not back when the answer comes
        vm->generateAnalysis(AnalysisType::decisions);
        QTRY_COMPARE(m_requests.size(), 4);
        const QString loadingId = vm->analyses().last().id;
        // Three items (metrics, summary, decisions) become two at once, while the request is still
        // open.
        vm->deleteAnalysis(loadingId);
        QCOMPARE(vm->analyses().size(), 2);
        answer(m_requests.at(3), QStringLiteral("Too late."));
        QTRY_VERIFY(!vm->isGenerating());
        QCOMPARE(vm->analyses().size(), 2);
        // Read from disk, to show that the late answer was not written there either.
        const QList<AnalysisItem> stored = storedAnalyses(record.id);
        QCOMPARE(stored.size(), 2);
        QVERIFY(std::none_of(stored.cbegin(), stored.cend(), [&](const AnalysisItem &i) { return i.id == loadingId; }));
        // Five types less metrics and summary; decisions is on offer again because its item was
        // deleted.
        QCOMPARE(vm->availableTypeNames(), (QStringList{"actionItems", "decisions", "coaching"}));
    }

    // A type is on offer as long as the record has no item of that type, whatever the item's
    // status.
    void availableTypesFollowTheItems()
    {
        VoiceRecord record = saved({bubble(QStringLiteral("microphone"), QStringLiteral("Hi"))});
        for (AnalysisType type : AnalysisTypes::allCases) {
            AnalysisItem item = AnalysisItem::pending(type);
            // One item has failed and the others succeeded, yet no type is left on offer: a failed
            // item takes up its type too.
            item.status = type == AnalysisType::decisions ? AnalysisStatus::error : AnalysisStatus::success;
            record.analyses << item;
        }
        QVERIFY(m_store->saveRecord(record));
        auto vm = viewModel(record);
        QVERIFY(vm->availableTypes().isEmpty());
        // The indexes refer to the local record, which the page's deletions do not shift. The
        // freed types are then listed in the order of allCases, not in the order they were
        // deleted.
        vm->deleteAnalysis(record.analyses.at(3).id); // metrics
        vm->deleteAnalysis(record.analyses.at(1).id); // actionItems
        QCOMPARE(vm->availableTypeNames(), (QStringList{"actionItems", "metrics"}));
        QCOMPARE(storedAnalyses(record.id).size(), 3);
    }

    // The language of the analysis and of its transcript labels follows the text's writing system.
    void analysisLanguage_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QList<TranscriptionBubble>>("bubbles");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("transcript");
        const StringTable &ru = LanguageManager::bundleForLanguage(QStringLiteral("ru"));
        // Cyrillic text overrides a stored "en": both the request's language and the speaker
        // labels turn Russian.
        QTest::newRow("stored en, Cyrillic text")
            << std::optional<QString>(QStringLiteral("en"))
            << QList{bubble(QStringLiteral("speaker"), QStringLiteral("Добрый день")),
                     bubble(QStringLiteral("microphone"), QStringLiteral("Привет"))}
            << QStringLiteral("ru")
            << QStringLiteral("[%1]: Добрый день\n[%2]: Привет").arg(ru.text(QStringLiteral("they")), ru.text(QStringLiteral("you")));
        // A stored "uk" already fits Cyrillic text, so it is not replaced by "ru". The label is
        // the English one here.
        QTest::newRow("stored uk kept")
            << std::optional<QString>(QStringLiteral("uk"))
            << QList{bubble(QStringLiteral("microphone"), QStringLiteral("Добрий день"))} << QStringLiteral("uk")
            << QStringLiteral("[You]: Добрий день");
        // Digits belong to no writing system and nothing is stored, so the language falls back to
        // "en". The source "other" is labelled as the user.
        QTest::newRow("no language, digits only")
            << std::optional<QString>() << QList{bubble(QStringLiteral("other"), QStringLiteral("123"))}
            << QStringLiteral("en") << QStringLiteral("[You]: 123");
        // Digits give no reason to change the stored code, so "de" goes to the generator as it is,
        // with an English label.
        QTest::newRow("mixed keeps any stored code")
            << std::optional<QString>(QStringLiteral("de")) << QList{bubble(QStringLiteral("speaker"), QStringLiteral("42"))}
            << QStringLiteral("de") << QStringLiteral("[They]: 42");
    }

    void analysisLanguage()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QList<TranscriptionBubble>, bubbles);
        QFETCH(QString, language);
        QFETCH(QString, transcript);
        auto vm = viewModel(saved(bubbles, stored));
        vm->generateAnalysis(AnalysisType::coaching);
        QTRY_COMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().language, language);
        QCOMPARE(m_requests.first().transcript, transcript);
        answer(m_requests.first(), QStringLiteral("ok"));
        QTRY_VERIFY(!vm->isGenerating());
    }

    // A result that arrives after the page was closed still lands in the stored record.
    void resultAfterThePageClosed()
    {
        const VoiceRecord record = saved({bubble(QStringLiteral("microphone"), QStringLiteral("Later."))});
        auto vm = viewModel(record);
        vm->generateAnalysis(AnalysisType::summary);
        QTRY_COMPARE(m_requests.size(), 1);
        // The page goes while its request is still open, so the answer has to reach the store
        // without the view model.
        vm.reset();
        answer(m_requests.first(), QStringLiteral("Written anyway."));
        // value(0) yields a default item if the list is empty, so the wait can go on polling where
        // first() would assert.
        QTRY_COMPARE(m_store->record(record.id)->analyses.value(0).status, AnalysisStatus::success);
        QCOMPARE(storedAnalyses(record.id).first().content, QStringLiteral("Written anyway."));
    }

    // Uses two records to show that deleting one leaves the other alone, then makes the second
    // deletion fail and succeed on the same page.
    void deleteRecording()
    {
        const VoiceRecord kept = saved({});
        const VoiceRecord gone = saved({});
        auto vm = viewModel(gone);
        QSignalSpy deleted(vm.get(), &RecordDetailViewModel::recordDeleted);
        // a folder already removed by hand does not keep the record
        QVERIFY(QDir(m_storage->recordDirectory(gone.id)).removeRecursively());
        QVERIFY(vm->deleteRecording());
        QCOMPARE(deleted.size(), 1);
        QVERIFY(!m_store->record(gone.id));
        RecordsRepository reread(m_storage.get());
        QVERIFY(!reread.record(gone.id));
        QVERIFY(reread.record(kept.id));

        QCOMPARE(vm->deleteError(), QString());

        // the index cannot be written: no report of success, and the page says why
        auto keptVm = viewModel(kept);
        QSignalSpy keptDeleted(keptVm.get(), &RecordDetailViewModel::recordDeleted);
        QSignalSpy errorShown(keptVm.get(), &RecordDetailViewModel::deleteErrorChanged);
        const QString index = QDir(m_dir.path()).filePath(QStringLiteral("records.json"));
        // A folder takes the place of the index file, so the file cannot be opened for writing.
        // This holds whatever rights the test runs with, unlike a read-only flag. The file has to
        // go first, as mkpath() cannot create a folder over it.
        QVERIFY(QFile::remove(index));
        QVERIFY(QDir().mkpath(index));
        // Matches just the start of the message, as the rest depends on the cause of the failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to delete recording: ")));
        QVERIFY(!keptVm->deleteRecording());
        QCOMPARE(keptDeleted.size(), 0);
        QCOMPARE(errorShown.size(), 1);
        QVERIFY(!keptVm->deleteError().isEmpty());
        keptVm->dismissDeleteError();
        QCOMPARE(keptVm->deleteError(), QString());
        QVERIFY(QDir(index).removeRecursively());
        // with the index writable again, the same page deletes it
        QVERIFY(keptVm->deleteRecording());
        QCOMPARE(keptDeleted.size(), 1);
        QCOMPARE(keptVm->deleteError(), QString());
    }

    // Through whisper.cpp: progress from (0, bubbles) to (3, 3), the new text stored, an analysis
    // finished meanwhile kept; a second request while it runs is ignored.
    void retranscribes()
    {
        // The pool calls this factory for its recognizer and gets either an error or the
        // recognizer. The model name it passes is ignored, so the test model is loaded whatever is
        // selected.
        m_pool = std::make_unique<TranscriberPool>([](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_MULTI), 2);
            if (auto *failure = std::get_if<RecognizerError>(&created))
                return *failure;
            // The outcome holds a pointer to the base class, so the Whisper pointer is converted
            // explicitly.
            return std::shared_ptr<SpeechRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
        });
        TranscriberPool::setShared(m_pool.get());
        m_pool->loadSelectedModel();
        QTRY_VERIFY_WITH_TIMEOUT(m_pool->isRecognizerReady(), 60000);

        int rate = 0;
        // The clip is read at 16,000 Hz and each second is made three times as long in samples,
        // which gives the 48,000 Hz that mic.wav is written with below.
        const QVector<float> speech = TestSupport::tripled(TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate));
        QCOMPARE(rate, 16000);
        // At 48 samples per millisecond, size / 48 is the speech's length in ms: 480,000 samples
        // would be 10,000 ms. The speaker bubble covers no samples and gets no audio file, so its
        // text has to come through the run unchanged.
        VoiceRecord record = saved({TranscriptionBubble(AudioSource::Microphone, QStringLiteral("old words"), 0,
                                                        speech.size() / 48, 1, speech.size()),
                                    TranscriptionBubble(AudioSource::Speaker, QStringLiteral("their words"), 0, 0, 0, 0)});
        auto vm = viewModel(record);
        QVERIFY(!vm->canRetranscribe()); // no audio file yet
        QFile mic(QDir(m_storage->recordDirectory(record.id)).filePath(QStringLiteral("mic.wav")));
        QVERIFY(mic.open(QIODevice::WriteOnly));
        mic.write(WavEncoder::encode(speech, 48000));
        // Closing flushes the samples to disk before the page looks for the file. The same view
        // model then allows a run, with no need to reopen the page.
        mic.close();
        QVERIFY(vm->canRetranscribe());

        QList<QPair<int, int>> progress;
        connect(vm.get(), &RecordDetailViewModel::retranscriptionChanged, this, [&] {
            // Skips signals sent while no run is active or no count is known yet, leaving just the
            // progress pairs.
            if (vm->isRetranscribing() && vm->hasRetranscriptionProgress())
                progress << qMakePair(vm->retranscriptionCurrent(), vm->retranscriptionTotal());
        });
        // the new bubbles are saved (the tiny generated model's words themselves mean nothing)
        QTest::ignoreMessage(QtInfoMsg, "   ✅ Saved to repository");
        vm->retranscribeSession();
        QVERIFY(vm->isRetranscribing());
        QTest::ignoreMessage(QtInfoMsg, "   ⏹️ Already retranscribing, ignoring");
        vm->retranscribeSession();
        // The guards are separate: a generation may start while a retranscription runs.
        vm->generateAnalysis(AnalysisType::summary);
        QTRY_COMPARE(m_requests.size(), 1);
        // This result is stored after the run began, so the run's own save must not put back the
        // record as it was at the start.
        answer(m_requests.first(), QStringLiteral("Kept."));
        QTRY_VERIFY_WITH_TIMEOUT(!vm->isRetranscribing(), 240000);
        QVERIFY(!vm->hasRetranscriptionProgress());
        // The first total is the number of bubbles, 2 here, and later ones are 3. A pair reported
        // twice would make the lists differ, so each step has to signal once.
        QCOMPARE(progress, (QList<QPair<int, int>>{{0, 2}, {1, 3}, {2, 3}, {3, 3}}));

        // Copied out, because the temporary repository is gone at the end of the statement.
        const VoiceRecord stored = RecordsRepository(m_storage.get()).record(record.id).value();
        QVERIFY(!stored.transcriptionBubbles.at(0).text.isEmpty());
        QCOMPARE(stored.transcriptionBubbles.at(1).text, QStringLiteral("their words"));
        QCOMPARE(stored.analyses.size(), 1);
        QCOMPARE(stored.analyses.first().content, QStringLiteral("Kept."));
        QCOMPARE(vm->transcriptLines().first().toMap().value(QStringLiteral("text")).toString(),
                 stored.transcriptionBubbles.at(0).text);

        // an unreadable audio file: the run fails, the flags reset, the transcript stays
        QVERIFY(mic.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mic.write("not a wav file");
        mic.close();
        // The text from the successful run, which a failed run has to leave alone both in memory
        // and on disk.
        const QString before = vm->record().transcriptionBubbles.at(0).text;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^❌ Session retranscription failed: ")));
        vm->retranscribeSession();
        QTRY_VERIFY_WITH_TIMEOUT(!vm->isRetranscribing(), 60000);
        QVERIFY(!vm->hasRetranscriptionProgress());
        QCOMPARE(vm->record().transcriptionBubbles.at(0).text, before);
        QCOMPARE(RecordsRepository(m_storage.get()).record(record.id)->transcriptionBubbles.at(0).text, before);
    }
};

// The clipboard needs a GUI application, which QTEST_MAIN creates when Qt Gui is linked. The moc
// file is included at the end because the Q_OBJECT class is defined in this source file and has to
// be complete by then.
QTEST_MAIN(TstRecordDetailViewModel)
#include "tst_recorddetailviewmodel.moc"
