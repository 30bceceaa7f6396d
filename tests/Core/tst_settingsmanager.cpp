/*
 * Tests SettingsManager against a real settings.json in a temporary folder. A typical test puts
 * bytes in the file or calls setters, builds a manager on that path, then checks its getters, its
 * signals, its log lines and the JSON left on disk. The manager reads the file while it is
 * constructed, so file contents and expected warnings have to be in place before that line. The
 * tests share one folder, which is emptied after each test function and data row, so none depends
 * on what another left behind.
 */
#include "SettingsManager.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row; initTestCase runs once before them, and
// cleanup after each row.
class TestSettingsManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("settings.json")); }

    // Writes the bytes without parsing them, so a test can plant broken JSON as easily as valid
    // JSON. The file is closed when f goes out of scope, so a manager built after the call sees
    // the full content.
    void writeRaw(const QByteArray &bytes)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Reads the file independently of SettingsManager, to check what is really on disk. A missing
    // or unparsable file gives an empty object, so a check that a key is absent also passes when
    // there is no file at all.
    QJsonObject readFile() const
    {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private slots:
    void initTestCase()
    {
        // Test mode moves the standard locations away from the user's own, which matters for
        // sharedCanBeSwapped, where the shared manager falls back to its default path.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // The change lines are at debug level; turn them on so the tests can expect them.
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.*.debug=true"));
    }

    // Deletes the folder with its contents and makes it again under the same path, so path() stays
    // valid. Leftover .damaged- files would otherwise break the test that expects exactly one of
    // them.
    void cleanup()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void firstLaunchHasDefaultsAndWritesNothing()
    {
        SettingsManager s(path());
        QCOMPARE(s.selectedModelId(), QStringLiteral("openai_whisper-base"));
        QCOMPARE(s.selectedOllamaModel(), QStringLiteral("qwen3:4b"));
        QCOMPARE(s.selectedLocalModelFilename(), std::nullopt);
        QCOMPARE(s.selectedMicrophoneUID(), std::nullopt);
        QCOMPARE(s.isSuggestionsEnabled(), false);
        QCOMPARE(s.selectedSuggestionTypes(), QSet<QString>{QStringLiteral("info")});
        QCOMPARE(s.selectedLanguage(), QStringLiteral("en"));
        QVERIFY(s.ragEnabled());
        QVERIFY(s.ragAutoIndex());
        QVERIFY(s.calendarEnabled());
        QVERIFY(s.autoDetectMeeting());
        QVERIFY(s.selectedCalendarIds().isEmpty());
        // Constructing a manager and reading its values must not create the file; only a change
        // does.
        QVERIFY(!QFile::exists(path()));
    }

    // The key is the name in the file and the property is the Qt property name; they can differ,
    // as with selectedInterfaceLanguage and selectedLanguage. The stored column is a raw JSON
    // fragment, so strings carry their own quotes.
    void storedValueOfWrongTypeGivesDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        // The text "false" must not be converted: the result is the default true. In the next row
        // the number 1 likewise does not count as true.
        QTest::newRow("string under Boolean") << "ragEnabled" << QByteArray("\"false\"") << "ragEnabled" << QVariant(true);
        QTest::newRow("number under Boolean") << "suggestionsEnabled" << QByteArray("1") << "isSuggestionsEnabled" << QVariant(false);
        // A value of the right type, as a counter-check: false differs from the default true, so
        // it can only come from the file.
        QTest::newRow("Boolean stored") << "calendarEnabled" << QByteArray("false") << "calendarEnabled" << QVariant(false);
        QTest::newRow("number under string") << "selectedWhisperModel" << QByteArray("42") << "selectedModelId"
                                             << QVariant(QStringLiteral("openai_whisper-base"));
        // An optional setting without a value shows up as an empty string when read as a property,
        // while the C++ getter returns nullopt.
        QTest::newRow("null under optional") << "selectedMicrophoneUID" << QByteArray("null") << "selectedMicrophoneUID" << QVariant(QString());
        QTest::newRow("object under optional") << "selectedLocalModelFilename" << QByteArray("{}") << "selectedLocalModelFilename" << QVariant(QString());
        QTest::newRow("language any string") << "selectedInterfaceLanguage" << QByteArray("\"de\"") << "selectedLanguage" << QVariant(QStringLiteral("de"));
        QTest::newRow("empty type list") << "selectedSuggestionTypes" << QByteArray("[]") << "selectedSuggestionTypes" << QVariant(QStringList{"info"});
        // One wrong element rejects the whole list: "question" is not salvaged, and the default
        // "info" comes back.
        QTest::newRow("type list with number") << "selectedSuggestionTypes" << QByteArray("[\"question\", 3]") << "selectedSuggestionTypes" << QVariant(QStringList{"info"});
        QTest::newRow("type list as string") << "selectedSuggestionTypes" << QByteArray("\"question\"") << "selectedSuggestionTypes" << QVariant(QStringList{"info"});
        QTest::newRow("empty calendar list") << "selectedCalendarIds" << QByteArray("[]") << "selectedCalendarIds" << QVariant(QStringList{});
        QTest::newRow("calendar list with null") << "selectedCalendarIds" << QByteArray("[\"a\", null]") << "selectedCalendarIds" << QVariant(QStringList{});
        // The property is a sorted list without duplicates: b, a, b in the file is read as a, b.
        QTest::newRow("calendar list kept") << "selectedCalendarIds" << QByteArray("[\"b\", \"a\", \"b\"]") << "selectedCalendarIds" << QVariant(QStringList{"a", "b"});
    }

    void storedValueOfWrongTypeGivesDefault()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        // Builds a file with a single key, for example {"ragEnabled": "false"} for the first row.
        writeRaw("{\"" + key.toUtf8() + "\": " + stored + "}");
        SettingsManager s(path());
        QCOMPARE(s.property(property.toLatin1().constData()), expected);
    }

    // Each value assigned here differs from its default, so a setting that was not saved or not
    // loaded would show up as the default in the second manager. The inner block destroys the
    // first manager before the file is read back.
    void assignmentsRoundTripThroughTheFile()
    {
        {
            SettingsManager s(path());
            s.setSelectedModelId(QStringLiteral("openai_whisper-tiny"));
            s.setSelectedOllamaModel(QStringLiteral("llama3"));
            s.setSelectedLocalModelFilename(QStringLiteral("qwen.gguf"));
            s.setSelectedMicrophoneUID(QStringLiteral("alsa_input.usb"));
            s.setIsSuggestionsEnabled(true);
            s.setSelectedSuggestionTypes({QStringLiteral("question"), QStringLiteral("action")});
            s.setSelectedLanguage(QStringLiteral("ru"));
            s.setRagEnabled(false);
            s.setRagAutoIndex(false);
            s.setCalendarEnabled(false);
            s.setAutoDetectMeeting(false);
            s.setSelectedCalendarIds({QStringLiteral("work")});
        }
        const QJsonObject file = readFile();
        QCOMPARE(file.value("suggestionsEnabled"), QJsonValue(true));
        // Array comparison depends on order, so the set has to be written sorted: question and
        // action are stored as action, question.
        QCOMPARE(file.value("selectedSuggestionTypes"), QJsonValue(QJsonArray{"action", "question"}));
        QCOMPARE(file.value("selectedInterfaceLanguage"), QJsonValue("ru"));

        SettingsManager s(path());
        QCOMPARE(s.selectedModelId(), QStringLiteral("openai_whisper-tiny"));
        QCOMPARE(s.selectedOllamaModel(), QStringLiteral("llama3"));
        QCOMPARE(s.selectedLocalModelFilename(), std::optional<QString>(QStringLiteral("qwen.gguf")));
        QCOMPARE(s.selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("alsa_input.usb")));
        QVERIFY(s.isSuggestionsEnabled());
        QCOMPARE(s.selectedSuggestionTypes(), (QSet<QString>{"question", "action"}));
        QCOMPARE(s.selectedLanguage(), QStringLiteral("ru"));
        QVERIFY(!s.ragEnabled() && !s.ragAutoIndex() && !s.calendarEnabled() && !s.autoDetectMeeting());
        QCOMPARE(s.selectedCalendarIds(), QSet<QString>{"work"});
    }

    // Covers both ways to clear an optional setting, an empty string through the text setter and
    // nullopt through the typed one. Either must drop the key from the file.
    void noneRemovesTheKeyAndLogsItsWord()
    {
        SettingsManager s(path());
        s.setSelectedMicrophoneUID(QStringLiteral("mic"));
        s.setSelectedLocalModelFilename(QStringLiteral("m.gguf"));
        QVERIFY(readFile().contains("selectedMicrophoneUID"));

        // The expected line has to be registered before the call that logs it, and the test fails
        // if it never arrives. These are debug lines, so they depend on the filter rule set in
        // initTestCase.
        QTest::ignoreMessage(QtDebugMsg, "SettingsManager: Microphone UID -> System Default");
        QTest::ignoreMessage(QtDebugMsg, "SettingsManager: Local model -> auto");
        s.setSelectedMicrophoneUIDText(QString()); // the QML form: empty means none
        s.setSelectedLocalModelFilename(std::nullopt);
        QVERIFY(!readFile().contains("selectedMicrophoneUID"));
        QVERIFY(!readFile().contains("selectedLocalModelFilename"));
    }

    // Setters do not skip equal values. The first call already assigns the default, true, and must
    // still notify; the file is then deleted, so its return proves that the second call wrote too.
    void sameValueWritesAndNotifiesAgain()
    {
        SettingsManager s(path());
        QSignalSpy spy(&s, &SettingsManager::ragEnabledChanged);
        s.setRagEnabled(true);
        QVERIFY(QFile::remove(path()));
        QTest::ignoreMessage(QtDebugMsg, "SettingsManager: RAG enabled -> 1");
        s.setRagEnabled(true);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(readFile().value("ragEnabled"), QJsonValue(true));
    }

    // The catalogue entry of the stored id; an id the catalogue does not know exactly (another
    // case, cut short, empty, a model of another family) resolves to the default model.
    void selectedModelResolvesTheStoredId_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("catalogue id") << QByteArray(R"({"selectedWhisperModel": "openai_whisper-small"})")
                                      << QStringLiteral("openai_whisper-small");
        QTest::newRow("english only") << QByteArray(R"({"selectedWhisperModel": "distil-whisper_distil-large-v3_turbo"})")
                                      << QStringLiteral("distil-whisper_distil-large-v3_turbo");
        QTest::newRow("nothing stored") << QByteArray("{}") << QStringLiteral("openai_whisper-base");
        QTest::newRow("other case") << QByteArray(R"({"selectedWhisperModel": "OPENAI_WHISPER-SMALL"})")
                                    << QStringLiteral("openai_whisper-base");
        QTest::newRow("cut short") << QByteArray(R"({"selectedWhisperModel": "openai_whisper"})")
                                   << QStringLiteral("openai_whisper-base");
        QTest::newRow("empty") << QByteArray(R"({"selectedWhisperModel": ""})") << QStringLiteral("openai_whisper-base");
        QTest::newRow("unknown") << QByteArray(R"({"selectedWhisperModel": "openai_whisper-large-v2"})")
                                 << QStringLiteral("openai_whisper-base");
    }
    // Checks the resolved catalogue entry and the selected mark separately, since they can
    // disagree: a stored "openai_whisper" resolves to openai_whisper-base, yet base is not marked
    // as selected.
    void selectedModelResolvesTheStoredId()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        writeRaw(stored);
        SettingsManager s(path());
        const WhisperModelInfo model = s.selectedModel();
        QCOMPARE(model.id, expected);
        QCOMPARE(model.displayName, WhisperModelInfo::model(expected)->displayName);
        // isSelected compares with the stored id itself, not with what it resolves to
        QCOMPARE(s.isSelected(model), s.selectedModelId() == expected);
        // Skips only the entry whose id equals the selected id. When no entry has that id, the
        // whole catalogue, default model included, must report that it is not selected.
        for (const WhisperModelInfo &other : WhisperModelInfo::availableModels()) {
            if (other.id != s.selectedModelId())
                QVERIFY(!s.isSelected(other));
        }
    }

    // Selecting a model must behave like assigning its id: one signal, one log line and one write
    // per call, also when the model is already selected.
    void selectModelStoresItsIdAsAnAssignment()
    {
        SettingsManager s(path());
        QSignalSpy spy(&s, &SettingsManager::selectedModelIdChanged);
        const WhisperModelInfo tiny = *WhisperModelInfo::model(QStringLiteral("openai_whisper-tiny"));
        QVERIFY(!s.isSelected(tiny));
        QTest::ignoreMessage(QtDebugMsg, "SettingsManager: Whisper model -> openai_whisper-tiny");
        s.selectModel(tiny);
        QCOMPARE(spy.count(), 1);
        QVERIFY(s.isSelected(tiny));
        QCOMPARE(s.selectedModel().id, tiny.id);
        QCOMPARE(readFile().value("selectedWhisperModel"), QJsonValue("openai_whisper-tiny"));
        // the same model again is written and told again, like any assignment
        QVERIFY(QFile::remove(path()));
        s.selectModel(tiny);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(readFile().value("selectedWhisperModel"), QJsonValue("openai_whisper-tiny"));
        // A fresh manager on the same path shows that the choice is read back from disk and not
        // just held in memory by s.
        QCOMPARE(SettingsManager(path()).selectedModel().id, tiny.id);
    }

    void damagedFileIsKeptAsideAndNeverOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"ragEnabled\": fal");
        // This is valid JSON, but settings need an object at the top level, so it counts as
        // damaged.
        QTest::newRow("array at top") << QByteArray("[1, 2]");
        // The length is explicit because the content starts with a zero byte, where a plain C
        // string would end. Twelve covers the eleven characters and the literal's closing zero.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    }

    // The constructor renames the damaged file and runs on defaults, leaving the path free. The
    // first change then creates a new file there, while the renamed one must keep the original
    // bytes.
    void damagedFileIsKeptAsideAndNeverOverwritten()
    {
        QFETCH(QByteArray, content);
        writeRaw(content);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^❌ SettingsManager: cannot read .*kept aside as .*settings\\.json\\.damaged-"));
        SettingsManager s(path());
        QVERIFY(s.ragEnabled());
        QVERIFY(!QFile::exists(path()));
        // What the window tells the user: why, and where the file went.
        QVERIFY(!s.damagedFileProblem().isEmpty());
        QVERIFY(s.damagedFileAside().startsWith(path() + QStringLiteral(".damaged-")));

        s.setRagEnabled(false);
        QCOMPARE(readFile().value("ragEnabled"), QJsonValue(false));
        const QStringList aside = QDir(m_dir.path()).entryList({"settings.json.damaged-*"}, QDir::Files);
        // Exactly one copy: saving the change must not set a second file aside.
        QCOMPARE(aside.size(), 1);
        QFile kept(m_dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }

    // A settings file that cannot be read at all (a folder in its place) is kept aside like a
    // damaged one: the defaults are in use and can be saved.
    void unreadableFileIsKeptAside()
    {
        // Creates a folder named settings.json, which cannot be opened as a file.
        QVERIFY(QDir().mkpath(path()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^❌ SettingsManager: cannot read .*kept aside as "));
        SettingsManager s(path());
        QVERIFY(!s.damagedFileProblem().isEmpty());
        QVERIFY(QFileInfo(s.damagedFileAside()).isDir());
        s.setRagEnabled(false);
        QCOMPARE(s.saveError(), QString());
        QCOMPARE(readFile().value("ragEnabled"), QJsonValue(false));
        // The spy is created after loading and saving, so the single signal it counts belongs to
        // the dismissal.
        QSignalSpy notice(&s, &SettingsManager::damagedFileChanged);
        s.dismissDamagedFile();
        QCOMPARE(notice.size(), 1);
        QCOMPARE(s.damagedFileProblem(), QString());
    }

    // A damaged file that cannot even be moved aside (its folder is read-only): no change is written
    // over it, each change says so through saveError, and once the folder is writable again the
    // next change moves it aside and is saved.
    void damagedFileThatCannotBeMovedIsNeverOverwritten()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const QString file = QDir(disk.path()).filePath(QStringLiteral("settings.json"));
        const QByteArray damaged("{\"ragEnabled\": fal");
        {
            // The inner block closes the file, so its bytes are written out before the filesystem
            // turns read-only.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(damaged), damaged.size());
        }
        // Has to come before the manager is built; on a writable filesystem the constructor would
        // move the file aside at once.
        QVERIFY(disk.setReadOnly(true));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^❌ SettingsManager: cannot read .*could not move it aside"));
        SettingsManager s(file);
        // A problem text together with an empty aside path is how the manager reports a damaged
        // file that is still in its place.
        QVERIFY(!s.damagedFileProblem().isEmpty());
        QCOMPARE(s.damagedFileAside(), QString());

        // The move is tried again on each change, and this warning comes from that second attempt,
        // not from loading.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("still cannot be moved aside"));
        s.setRagEnabled(false);
        QVERIFY(!s.saveError().isEmpty());
        // Hidden files are listed too, so a temporary file left by the failed save would also fail
        // the comparison.
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")});
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
        kept.close();

        QVERIFY(disk.setReadOnly(false));
        // Repeating the same value is enough to trigger the retry, because equal values are
        // written as well. Success also clears the error left by the earlier attempt.
        s.setRagEnabled(false);
        QCOMPARE(s.saveError(), QString());
        QVERIFY(s.damagedFileAside().startsWith(file + QStringLiteral(".damaged-")));
        QFile aside(s.damagedFileAside());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), damaged);
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(saved.readAll()).object().value("ragEnabled"), QJsonValue(false));
    }

    // Keys that are not settings live in the same JSON object. Writing them must not disturb the
    // settings, and the second manager confirms that both kinds survive a reload.
    void otherKeysShareTheFile()
    {
        {
            SettingsManager s(path());
            s.setSelectedLanguage(QStringLiteral("ru"));
            s.setValue(QStringLiteral("quilm.auth.email"), QStringLiteral("a@b.c"));
            s.setValue(QStringLiteral("dictation.permissionSheetShown"), true);
            s.setValue(QStringLiteral("gone"), 3);
            s.remove(QStringLiteral("gone"));
            // A setting's key is not writable this way: the value in memory would go stale.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("belongs to a setting"));
            s.setValue(QStringLiteral("ragEnabled"), QStringLiteral("no"));
            // The refused write leaves nothing under the key, so the second manager below still
            // reports the default true.
            QVERIFY(!s.value(QStringLiteral("ragEnabled")).isValid());
        }
        SettingsManager s(path());
        QCOMPARE(s.value(QStringLiteral("quilm.auth.email")), QVariant(QStringLiteral("a@b.c")));
        // Checks the type as well as the value, since toBool would also accept a number or the
        // text "true".
        QCOMPARE(s.value(QStringLiteral("dictation.permissionSheetShown")).typeId(), QMetaType::Bool);
        QVERIFY(s.value(QStringLiteral("dictation.permissionSheetShown")).toBool());
        QVERIFY(!s.value(QStringLiteral("gone")).isValid());
        QCOMPARE(s.selectedLanguage(), QStringLiteral("ru"));
        QVERIFY(s.ragEnabled());
    }

    // setShared replaces the instance that shared() returns, and nullptr brings back the default
    // one. Here mine is a local object, so it has to be withdrawn before the function ends, or
    // shared() would refer to a destroyed manager.
    void sharedCanBeSwapped()
    {
        SettingsManager mine(path());
        SettingsManager::setShared(&mine);
        QCOMPARE(&SettingsManager::shared(), &mine);
        // Goes through the interface to show that code knowing only SettingsProviding reaches the
        // swapped instance.
        SettingsProviding &provided = SettingsManager::shared();
        provided.setIsSuggestionsEnabled(true);
        QVERIFY(mine.isSuggestionsEnabled());
        SettingsManager::setShared(nullptr);
        QVERIFY(&SettingsManager::shared() != &mine);
        QVERIFY(SettingsManager::shared().filePath().endsWith(QStringLiteral("/Quilm/settings.json")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettingsManager)
#include "tst_settingsmanager.moc"
