// The window driven by the keyboard alone: Tab reaches the controls one stop at a time and never
// leaves the window, Return presses what has the focus, Escape empties a focused list's selection
// and goes back elsewhere, Delete deletes the selected dictations wherever the keyboard is, and a
// sheet holds Tab, Space and Escape while it is open. What the window shows and what lands on disk.
#include "AppDriver.h"
#include "DictationHistory.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QtTest>

class TstAppKeyboard : public QObject
{
    Q_OBJECT

    /** The item that has the keyboard focus in the newest snapshot, or an empty object. */
    static QJsonObject focused(AppDriver &app)
    {
        for (const QJsonValue &value : app.items()) {
            if (value.toObject().value(QStringLiteral("activeFocus")).toBool())
                return value.toObject();
        }
        return {};
    }

    static QString pathOf(const QJsonObject &item) { return item.value(QStringLiteral("path")).toString(); }

    static bool endsWith(const QJsonObject &item, const QString &suffix)
    {
        const QString path = pathOf(item);
        return path == suffix || path.endsWith(QLatin1Char('/') + suffix);
    }

    /** The focused item once the snapshot shows the focus on an item whose path ends with @p suffix. */
    static bool waitForFocus(AppDriver &app, const QString &suffix, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        do {
            if (endsWith(focused(app), suffix))
                return true;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        return false;
    }

    /** Presses @p key and waits until the focus has moved off @p from (a new snapshot shows it). */
    static QJsonObject pressAndFollow(AppDriver &app, const QString &key, const QJsonObject &from)
    {
        app.key(key);
        QDeadlineTimer deadline(3000);
        QJsonObject now;
        do {
            QTest::qWait(150);
            now = focused(app);
        } while (now == from && !deadline.hasExpired());
        // a view that scrolls to it comes to rest: the item in the same place in two snapshots
        const QString path = pathOf(now);
        if (!path.isEmpty())
            (void)app.settled(path, [](const QJsonObject &item) { return item.value(QStringLiteral("activeFocus")).toBool(); }, 5000);
        return focused(app);
    }

    /** Tabs until the item at @p suffix has the focus; false after @p maxStops stops. */
    static bool tabTo(AppDriver &app, const QString &suffix, int maxStops = 40)
    {
        QJsonObject now = focused(app);
        for (int stop = 0; stop < maxStops; ++stop) {
            if (endsWith(now, suffix))
                return true;
            now = pressAndFollow(app, QStringLiteral("Tab"), now);
            if (qEnvironmentVariableIsSet("QUILM_TRACE_TAB"))
                qDebug() << "tab" << stop << pathOf(now) << now.value(QStringLiteral("type")).toString();
        }
        return endsWith(now, suffix);
    }

    static QJsonObject settings(const AppDriver &app)
    {
        return TestSupport::readJsonObject(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
    }

    /** One saved recording with a transcript long enough to fold and analyses on offer. */
    static void seedRecording(const AppDriver &app)
    {
        FileStorageManager storage(app.dataFolder());
        RecordsRepository store(&storage);
        VoiceRecord r;
        r.id = QStringLiteral("rec_1700000001_00000001");
        r.title = QStringLiteral("Budget review");
        r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        r.durationMs = 361'000;
        r.fileSizeBytes = 480'000;
        r.language = QStringLiteral("en");
        for (int i = 0; i < 9; ++i) {
            TranscriptionBubble b;
            b.source = i % 2 ? QStringLiteral("system") : QStringLiteral("microphone");
            b.text = QStringLiteral("line %1 of the budget talk, about the numbers for the coming quarter").arg(i);
            r.transcriptionBubbles << b;
        }
        QVERIFY(!storage.createRecordingDirectory(r.id).isEmpty());
        QString error;
        QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
    }

    /** Starts the application and gives its window the keyboard, as a desktop gives a new window. */
    static bool startAt(AppDriver &app)
    {
        if (!app.start())
            return false;
        const WId window = app.waitForWindow();
        if (window == 0 || !app.waitFor(QStringLiteral("controlPanel/historyButton")))
            return false;
        // the session has no window manager to focus the new window
        TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
        // the window has taken it: an item of it has the keyboard focus
        return QTest::qWaitFor([&app] { return !focused(app).isEmpty(); }, 10000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    // The dictation history: one Tab stop per row, Space and Return toggle a row, Escape in the
    // list empties the selection and stays, Delete after a toolbar click asks to delete, Escape
    // elsewhere goes back.
    void listKeys()
    {
        AppDriver app;
        DictationHistory::seed(app, 3);
        QVERIFY2(startAt(app), app.output().constData());

        // Return on the control panel's history button opens the knowledge base.
        QVERIFY2(tabTo(app, QStringLiteral("controlPanel/historyButton")), app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("tabPicker/tab_dictations")));

        // Each tab shows its symbol beside its title.
        for (const auto &[tab, icon] : {std::pair{"recordings", "waveform.svg"}, std::pair{"documents", "doc.text.svg"},
                                        std::pair{"dictations", "text.bubble.svg"}}) {
            const auto symbol = app.find(QStringLiteral("tab_%1/tabIcon").arg(QLatin1String(tab)));
            QVERIFY2(symbol && symbol->value(QStringLiteral("icon")).toString() == QLatin1String(icon),
                     app.describe(QStringLiteral("tab_")).left(1500).constData());
        }
        // The memory switch shows the brain, filled while on and outlined while off; Return flips it.
        const auto brainFor = [](bool on) { return on ? QStringLiteral("brain.fill.svg") : QStringLiteral("brain.svg"); };
        const bool memoryOn = app.find(QStringLiteral("ragToggle"))->value(QStringLiteral("checked")).toBool();
        QVERIFY2(app.waitFor(QStringLiteral("ragToggle/switchIcon"),
                             [&](const QJsonObject &item) { return item.value(QStringLiteral("icon")).toString() == brainFor(memoryOn); }),
                 app.describe(QStringLiteral("ragToggle")).constData());
        QVERIFY(tabTo(app, QStringLiteral("ragToggle")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("ragToggle/switchIcon"),
                            [&](const QJsonObject &item) { return item.value(QStringLiteral("icon")).toString() == brainFor(!memoryOn); }));
        QTRY_COMPARE_WITH_TIMEOUT(settings(app).value(QStringLiteral("ragEnabled")).toBool(memoryOn), !memoryOn, 10000);

        QVERIFY(tabTo(app, QStringLiteral("tabPicker/tab_dictations")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitForText(QStringLiteral("dictationsTab/statusBar/countLabel"), QStringLiteral("3 dictations")));

        // One Tab stop per row: from the first row, one Tab reaches the second, another the third.
        QVERIFY2(tabTo(app, QStringLiteral("dictationList/dictationRow")), qPrintable(pathOf(focused(app))));
        QJsonObject row = focused(app);
        const int firstY = row.value(QStringLiteral("y")).toInt();
        for (int next = 1; next < 3; ++next) {
            const QJsonObject after = pressAndFollow(app, QStringLiteral("Tab"), row);
            QVERIFY2(endsWith(after, QStringLiteral("dictationList/dictationRow")) && after.value(QStringLiteral("y")).toInt() > row.value(QStringLiteral("y")).toInt(),
                     qPrintable(QStringLiteral("Tab %1 from a row reached %2").arg(next).arg(pathOf(after))));
            row = after;
        }
        QVERIFY(row.value(QStringLiteral("y")).toInt() > firstY);

        // Space toggles the focused row, Return too; Escape in the list empties the selection and
        // the knowledge base stays.
        QVERIFY(app.key(QStringLiteral("space")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY(app.key(QStringLiteral("shift+Tab")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("2 selected")));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(app.waitFor(QStringLiteral("dictationsTab/statusBar/selectAllButton")));
        QVERIFY(!app.find(QStringLiteral("selectionToolbar/selectedCount")));
        QVERIFY2(app.find(QStringLiteral("tabPicker/tab_dictations")), "Escape in the list left the knowledge base");

        // The toolbar's copy button clicked takes the focus off the list: Delete still asks to
        // delete the selection, and the confirmation (reached with Tab, pressed with Return)
        // deletes it on disk.
        QVERIFY(app.key(QStringLiteral("space")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY(app.click(QStringLiteral("selectionToolbar/copySelectedButton")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY(app.key(QStringLiteral("Delete")));
        QVERIFY2(app.waitForText(QStringLiteral("deleteMessage"), QStringLiteral("1 dictation will be deleted permanently.")),
                 app.describe(QStringLiteral("delete")).constData());
        QVERIFY(tabTo(app, QStringLiteral("confirmDelete"), 6));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitForText(QStringLiteral("dictationsTab/statusBar/countLabel"), QStringLiteral("2 dictations")));
        QTRY_COMPARE_WITH_TIMEOUT(DictationHistory::storedTexts(app).size(), 2, 10000);

        // Escape with the focus off the list goes back to the main screen.
        QVERIFY(tabTo(app, QStringLiteral("tabPicker/tab_documents")));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(!app.find(QStringLiteral("tabPicker")));
        QCOMPARE(app.stop(), 0);
    }

    // The feedback sheet holds the keyboard: Tab walks only its own controls, Space types into its
    // text and switches nothing behind it, Escape closes it and leaves the settings page. Return
    // presses Cancel, a switch and Back.
    void sheetHoldsKeyboardAndReturnPresses()
    {
        AppDriver app;
        QVERIFY2(startAt(app), app.output().constData());
        const QJsonObject before = settings(app);

        // Live suggestions start off: the panel is its 30 px header alone. Return on the switch
        // turns them on (saved), Return again off.
        QVERIFY2(app.waitFor(QStringLiteral("QuilmBackground/suggestionsPanel"),
                             [](const QJsonObject &item) { return item.value(QStringLiteral("height")).toInt() == 30; }),
                 app.describe(QStringLiteral("QuilmBackground/suggestionsPanel")).left(300).constData());
        QVERIFY(tabTo(app, QStringLiteral("suggestionsHeader/enableSwitch")));
        for (const bool on : {true, false}) {
            QVERIFY(app.key(QStringLiteral("Return")));
            QVERIFY(app.waitFor(QStringLiteral("suggestionsHeader/enableSwitch"),
                                [on](const QJsonObject &item) { return item.value(QStringLiteral("checked")).toBool() == on; }));
            QTRY_COMPARE_WITH_TIMEOUT(settings(app).value(QStringLiteral("suggestionsEnabled")).toBool(!on), on, 10000);
        }

        QVERIFY(tabTo(app, QStringLiteral("controlPanel/settingsButton")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY(tabTo(app, QStringLiteral("feedbackSection/openFeedbackButton"), 80));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("feedbackTitle")));

        // Every Tab stays in the sheet (an item of the overlay); Space goes to the sheet.
        QVERIFY2(waitForFocus(app, QStringLiteral("feedbackText")), qPrintable(pathOf(focused(app))));
        QJsonObject now = focused(app);
        for (int stop = 0; stop < 8; ++stop) {
            now = pressAndFollow(app, QStringLiteral("Tab"), now);
            QVERIFY2(now.value(QStringLiteral("overlay")).toBool(),
                     qPrintable(QStringLiteral("Tab %1 left the sheet for %2").arg(stop + 1).arg(QString::fromUtf8(QJsonDocument(now).toJson()))));
        }
        QVERIFY(tabTo(app, QStringLiteral("feedbackText"), 4));
        QVERIFY(app.key(QStringLiteral("space")));
        QVERIFY(app.type(QStringLiteral("kind words")));
        QVERIFY(app.waitForText(QStringLiteral("feedbackText"), QStringLiteral(" kind words")));

        // Escape closes the sheet and nothing else: the page stays.
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("feedbackTitle")), 5000);
        QVERIFY(app.find(QStringLiteral("settingsScreen/screenHeader")));
        // Nothing behind the sheet changed: the bubble setting reads as before.
        QCOMPARE(settings(app).value(QStringLiteral("dictationShowBubble")), before.value(QStringLiteral("dictationShowBubble")));

        // Return presses the sheet's Cancel, then the header's Back.
        QVERIFY(tabTo(app, QStringLiteral("feedbackSection/openFeedbackButton"), 80));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("feedbackTitle")));
        QVERIFY(tabTo(app, QStringLiteral("cancelButton"), 4));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("feedbackTitle")), 5000);
        QVERIFY(tabTo(app, QStringLiteral("screenHeader/backButton"), 80));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/historyButton")));
        QCOMPARE(app.stop(), 0);
    }

    // A recording's page: every control Tab reaches lies inside the window, the ones at the foot of
    // the page (the analysis chips) scrolled into view first.
    void recordPageFocusStaysInView()
    {
        AppDriver app;
        seedRecording(app);
        QVERIFY2(startAt(app), app.output().constData());
        QVERIFY(tabTo(app, QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("recordingsList/recordRow_0")));
        QVERIFY(tabTo(app, QStringLiteral("recordingsList/recordRow_0")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("analysisSection/analysisChipRow")));

        const QSize window = AppDriver::windowSize(app.waitForWindow());
        const QRect inside(0, 0, window.width(), window.height());
        QJsonObject now = focused(app);
        QStringList reached;
        bool chipReached = false;
        for (int stop = 0; stop < 30; ++stop) {
            now = pressAndFollow(app, QStringLiteral("Tab"), now);
            if (now.isEmpty())
                continue;
            const QRect rect(now.value(QStringLiteral("x")).toInt(), now.value(QStringLiteral("y")).toInt(),
                             now.value(QStringLiteral("width")).toInt(), now.value(QStringLiteral("height")).toInt());
            reached << pathOf(now);
            chipReached = chipReached || pathOf(now).contains(QStringLiteral("analysisChipRow"));
            // Wholly inside the window, and not cut off by the page's own edges.
            QVERIFY2(inside.contains(rect) && !now.contains(QStringLiteral("shown")),
                     qPrintable(QStringLiteral("Tab %1 put the focus outside the view: %2")
                                    .arg(stop + 1)
                                    .arg(QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)))));
        }
        QVERIFY2(chipReached, qPrintable(reached.join(QLatin1Char('\n'))));
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppKeyboard)
#include "tst_app_keyboard.moc"
