// The window driven by the keyboard alone: Tab reaches the controls one stop at a time and never
// leaves the window, Return presses what has the focus, Escape empties a focused list's selection
// and goes back when there is none, Delete deletes the selected dictations wherever the keyboard
// is, a confirmation opens on its safe button and gives the keyboard back when cancelled, Back
// leaves it on the control that opened the screen, and a sheet holds Tab, Space and Escape while
// it is open, as the calendars popover does. A drop-down opens, moves its mark and picks by the keys. A control that hides itself when pressed ("Select all", an analysis chip, the
// dictation sheet's "Open Settings") hands the keyboard on rather than lose it, and nothing hands
// it to a destructive control (an analysis card's remove button, a calendar's "Disconnect"). The
// ring stays inside the window and goes round the whole search field. What the window shows and
// what lands on disk.
#include "AppDriver.h"
#include "DictationHistory.h"
#include "DocumentRepository.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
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

    /** A document of the library, indexed in an earlier run. */
    static void seedDocument(const AppDriver &app)
    {
        const QString path = QDir(app.homeFolder()).filePath(QStringLiteral("notes.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("The supplier delivers on Monday.") > 0);
        file.close();
        DocumentRepository library(app.dataFolder());
        Result<UserDocument> imported = library.importFile(path);
        QVERIFY(imported);
        imported->indexedAt = QDateTime::currentDateTimeUtc();
        imported->chunkCount = 1;
        QVERIFY(library.saveDocument(*imported));
    }

    /** Seeds a recording, a document and two dictations, starts and opens the knowledge base's @p tab by the keyboard. */
    static void openListTab(AppDriver &app, const QString &tab)
    {
        seedRecording(app);
        seedDocument(app);
        DictationHistory::seed(app, 2);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(startAt(app), app.output().constData());
        QVERIFY(tabTo(app, QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("tabPicker/tab_") + tab));
        if (tab != QLatin1String("recordings")) {
            QVERIFY(tabTo(app, QStringLiteral("tabPicker/tab_") + tab));
            QVERIFY(app.key(QStringLiteral("Return")));
        }
    }

    /** What openListTab() seeded is all still on disk. */
    static void nothingDeleted(const AppDriver &app)
    {
        FileStorageManager storage(app.dataFolder());
        RecordsRepository store(&storage);
        QCOMPARE(store.records().size(), 1);
        QCOMPARE(DocumentRepository(app.dataFolder()).documents().size(), 1);
        QCOMPARE(DictationHistory::storedTexts(app).size(), 2);
    }

    /** Whether the focus ring is drawn around @p item (a snapshot item), and around nothing larger. */
    static bool ringAround(AppDriver &app, const QJsonObject &item)
    {
        const auto ring = app.find(QStringLiteral("focusRing"));
        if (!ring)
            return false;
        const auto rectOf = [](const QJsonObject &o) {
            return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(), o.value(QStringLiteral("width")).toInt(),
                         o.value(QStringLiteral("height")).toInt());
        };
        const QRect outer = rectOf(*ring), inner = rectOf(item);
        return outer.contains(inner) && outer.width() - inner.width() <= 10 && outer.height() - inner.height() <= 10;
    }

    static QRect rectOf(const QJsonObject &item)
    {
        return QRect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(), item.value(QStringLiteral("width")).toInt(),
                     item.value(QStringLiteral("height")).toInt());
    }

    /** The focus ring's rectangle, once it is drawn wholly inside the window; an empty one when it is not. */
    static QRect ringInsideWindow(AppDriver &app)
    {
        const QRect window(QPoint(0, 0), AppDriver::windowSize(app.waitForWindow()));
        QRect ring;
        (void)QTest::qWaitFor([&] {
            const auto found = app.find(QStringLiteral("focusRing"));
            ring = found ? rectOf(*found) : QRect();
            return window.contains(ring);
        }, 3000);
        return window.contains(ring) ? ring : QRect();
    }

    /** Waits until the item at @p suffix has the keyboard with the focus ring around it. */
    static bool waitForVisibleFocus(AppDriver &app, const QString &suffix, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        do {
            const QJsonObject now = focused(app);
            if (endsWith(now, suffix) && ringAround(app, now))
                return true;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        return false;
    }

    /**
     * The text of the entry an open drop-down's list marks (the one item of the overlay drawn
     * behind the mark), or an empty string while no list shows one mark.
     */
    static QString markedEntry(AppDriver &app)
    {
        const QJsonArray items = app.items();
        QList<QJsonObject> marks;
        for (const QJsonValue &value : items)
            if (value.toObject().value(QStringLiteral("objectName")).toString() == QLatin1String("entryMark"))
                marks << value.toObject();
        if (marks.size() != 1)
            return {};
        const auto sameRect = [](const QJsonObject &a, const QJsonObject &b) {
            for (const char *edge : {"x", "y", "width", "height"})
                if (a.value(QLatin1String(edge)) != b.value(QLatin1String(edge)))
                    return false;
            return true;
        };
        for (const QJsonValue &value : items) {
            const QJsonObject entry = value.toObject();
            if (entry.contains(QStringLiteral("button")) && entry.value(QStringLiteral("overlay")).toBool() && sameRect(entry, marks.first()))
                return entry.value(QStringLiteral("text")).toString();
        }
        return {};
    }

    /** Waits until an open drop-down's list marks the entry @p text (or any entry but @p text when @p other). */
    static bool waitForMark(AppDriver &app, const QString &text, bool other = false, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] {
            const QString marked = markedEntry(app);
            return !marked.isEmpty() && (marked == text) != other;
        }, timeoutMs);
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

    // Each list of the knowledge base, by the keyboard alone: Ctrl+A selects all, Delete asks
    // with "Cancel" focused (Return presses it) and a cancel, by Return or Escape, gives the
    // keyboard back to the row it came from; Escape empties the selection and stays; Escape again,
    // with nothing selected, changes nothing and the row keeps the keyboard; Escape off the list
    // goes back, and the history button that opened the screen has the keyboard with its focus
    // ring. Nothing is deleted on the way.
    void listsKeepTheKeyboard_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("selectAll");
        QTest::newRow("recordings") << QStringLiteral("recordings") << QStringLiteral("recordingsList/recordRow_0")
                                    << QStringLiteral("filterBar/recordingsCount") << QStringLiteral("filterBar/selectAll");
        QTest::newRow("documents") << QStringLiteral("documents") << QStringLiteral("documentList/documentRow")
                                   << QStringLiteral("documentsTab/statusBar/documentCount") << QStringLiteral("documentsTab/statusBar/selectAllButton");
        QTest::newRow("dictations") << QStringLiteral("dictations") << QStringLiteral("dictationList/dictationRow")
                                    << QStringLiteral("dictationsTab/statusBar/countLabel") << QStringLiteral("dictationsTab/statusBar/selectAllButton");
    }

    void listsKeepTheKeyboard()
    {
        QFETCH(QString, tab);
        QFETCH(QString, stop);
        QFETCH(QString, count);
        AppDriver app;
        openListTab(app, tab);
        if (QTest::currentTestFailed())
            return;
        const auto shown = app.waitFor(count);
        QVERIFY2(shown, app.describe(QStringLiteral("tabContent")).left(2000).constData());
        const QString countText = shown->value(QStringLiteral("text")).toString();
        QVERIFY2(tabTo(app, stop), qPrintable(pathOf(focused(app))));
        // The ring round the row, as wide as the window, is drawn inside it, along its edges.
        QVERIFY(waitForVisibleFocus(app, stop));
        const QRect ring = ringInsideWindow(app);
        QVERIFY2(!ring.isEmpty() && ring.contains(rectOf(focused(app))),
                 qPrintable(QStringLiteral("the ring %1 round the row %2 is cut at the window's edges")
                                .arg(QString::fromUtf8(app.describe(QStringLiteral("focusRing"))), QString::fromUtf8(QJsonDocument(focused(app)).toJson(QJsonDocument::Compact)))));

        QVERIFY(app.key(QStringLiteral("ctrl+a")));
        QVERIFY2(app.waitFor(QStringLiteral("selectionToolbar/selectedCount")), app.describe(QStringLiteral("tabContent")).left(2000).constData());
        // (the toolbar moved the rows down)
        const auto row = app.settled(stop, [](const QJsonObject &item) { return item.value(QStringLiteral("activeFocus")).toBool(); });
        QVERIFY2(row, qPrintable(pathOf(focused(app))));

        // Cancelled by Return on the focused "Cancel", then by Escape: the row has the keyboard again.
        for (const char *cancel : {"Return", "Escape"}) {
            QVERIFY(app.key(QStringLiteral("Delete")));
            QVERIFY2(app.waitFor(QStringLiteral("deleteMessage")), cancel);
            QVERIFY2(waitForVisibleFocus(app, QStringLiteral("cancelDelete")),
                     qPrintable(QStringLiteral("the confirmation opened with the focus on %1 (%2), the ring %3")
                                    .arg(pathOf(focused(app)), QString::fromUtf8(QJsonDocument(focused(app)).toJson(QJsonDocument::Compact)),
                                         QString::fromUtf8(app.describe(QStringLiteral("focusRing"))))));
            QVERIFY(app.key(QString::fromLatin1(cancel)));
            QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("deleteMessage")), 5000);
            QVERIFY2(waitForFocus(app, stop) && focused(app).value(QStringLiteral("y")) == row->value(QStringLiteral("y")),
                     qPrintable(QStringLiteral("after %1 on the confirmation the focus is on %2").arg(QLatin1String(cancel), pathOf(focused(app)))));
        }
        QVERIFY(app.waitForText(count, countText));

        // Escape empties the selection and the screen stays; with nothing selected the list still
        // keeps the key and the focus, with its ring: nothing changes. (Ctrl+A after it, which
        // selects all again, shows that the Escape before it has been handled.)
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("selectionToolbar/selectedCount")), 5000);
        QVERIFY2(app.find(QStringLiteral("tabPicker/tab_") + tab), "Escape with a selection left the knowledge base");
        QVERIFY(waitForFocus(app, stop));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(app.key(QStringLiteral("ctrl+a")));
        QVERIFY2(app.waitFor(QStringLiteral("selectionToolbar/selectedCount")),
                 qPrintable(QStringLiteral("Escape with nothing selected in the list: the focus is on %1").arg(pathOf(focused(app)))));
        QVERIFY2(app.find(QStringLiteral("tabPicker/tab_") + tab), "Escape with nothing selected left the knowledge base");
        // (seen as the focus ring round the row, or as the list's mark on its current row)
        QVERIFY2(waitForVisibleFocus(app, stop, 2000) || (waitForFocus(app, stop) && app.waitFor(stop + QStringLiteral("/keyboardMark"))),
                 qPrintable(QStringLiteral("after Escape the focus is on %1").arg(pathOf(focused(app)))));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("selectionToolbar/selectedCount")), 5000);
        // Off the list, Escape goes back.
        QVERIFY(tabTo(app, QStringLiteral("tabPicker/tab_") + tab));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/historyButton")), "Escape off the list stayed on the knowledge base");
        QVERIFY2(waitForVisibleFocus(app, QStringLiteral("controlPanel/historyButton")),
                 qPrintable(QStringLiteral("back on the main screen, the focus is on %1").arg(pathOf(focused(app)))));
        QVERIFY(app.screenshot(QStringLiteral("keyboard-back-%1.png").arg(tab)));

        nothingDeleted(app);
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
    // the page (the analysis chips) scrolled into view first; Escape goes back to the row.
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
        // The first Tab lands on a control that shows it has the keyboard.
        QJsonObject now = pressAndFollow(app, QStringLiteral("Tab"), focused(app));
        QVERIFY2(!now.isEmpty() && waitForVisibleFocus(app, pathOf(now)),
                 qPrintable(QStringLiteral("the first Tab on the page reached %1, the ring %2")
                                .arg(QString::fromUtf8(QJsonDocument(focused(app)).toJson(QJsonDocument::Compact)),
                                     QString::fromUtf8(app.describe(QStringLiteral("focusRing"))))));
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

        // A chip pressed with Return goes, and the others wait for its analysis: the keyboard is
        // on the card made for it, with the ring, and not on its remove button: a second Return
        // removes nothing.
        QVERIFY(tabTo(app, QStringLiteral("analysisChip_summary")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(QTest::qWaitFor([&app] {
            const QJsonObject at = focused(app);
            return pathOf(at).contains(QStringLiteral("analysisCard_")) && ringAround(app, at);
        }, 10000), qPrintable(QStringLiteral("after the chip the focus is on %1").arg(pathOf(focused(app)))));
        const QJsonObject onCard = focused(app);
        QVERIFY2(!pathOf(onCard).endsWith(QStringLiteral("/deleteButton")), qPrintable(QStringLiteral("after the chip the focus is on ") + pathOf(onCard)));
        QVERIFY(app.key(QStringLiteral("Return")));
        // (a Tab after it, seen to move the focus, shows the Return has been handled)
        QVERIFY(pressAndFollow(app, QStringLiteral("Tab"), onCard) != onCard);
        QVERIFY2(app.find(QStringLiteral("analysisSection/analysisCount")) && app.find(QStringLiteral("cardTitle")),
                 "a Return on what the chip left the keyboard on removed the analysis");

        // The user's own Tab reaches the card's remove button; Return there removes the card, and
        // the keyboard goes on to the chip of the type on offer again, with the ring.
        QVERIFY(tabTo(app, QStringLiteral("deleteButton"), 6));
        QVERIFY(pathOf(focused(app)).contains(QStringLiteral("analysisCard_")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("analysisCount")), 10000);
        QVERIFY2(waitForVisibleFocus(app, QStringLiteral("analysisChip_summary")),
                 qPrintable(QStringLiteral("after the card was removed the focus is on %1").arg(pathOf(focused(app)))));

        // Back (Escape) leaves the keyboard on the row that opened the page, with its ring.
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(app.waitFor(QStringLiteral("tabPicker/tab_recordings")));
        QVERIFY2(waitForVisibleFocus(app, QStringLiteral("recordingsList/recordRow_0")),
                 qPrintable(QStringLiteral("back on the list, the focus is on %1").arg(pathOf(focused(app)))));
        QCOMPARE(app.stop(), 0);
    }

    // The search field's ring goes round the whole field, the magnifier and the clear button
    // included, inside the window.
    void searchFieldRingRoundsTheField()
    {
        AppDriver app;
        openListTab(app, QStringLiteral("recordings"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tabTo(app, QStringLiteral("filterBar/searchField")));
        QVERIFY(app.type(QStringLiteral("budget")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/searchField"), QStringLiteral("budget")));
        const auto clear = app.settled(QStringLiteral("filterBar/clearSearch"));
        const auto icon = app.find(QStringLiteral("filterBar/searchIcon"));
        const auto field = app.find(QStringLiteral("filterBar/searchField"));
        QVERIFY(clear && icon && field);
        const QRect ring = ringInsideWindow(app);
        // round the box that holds the three (6 px inside it), and no more than the ring's own margin outside it
        const QRect box = rectOf(*icon).united(rectOf(*clear)).united(rectOf(*field)).adjusted(-6, -6, 6, 6);
        QVERIFY2(!ring.isEmpty() && ring.contains(box) && ring.width() - box.width() <= 10,
                 qPrintable(QStringLiteral("the ring %1 round the field's box at %3, %4 wide: %2")
                                .arg(QString::fromUtf8(app.describe(QStringLiteral("focusRing"))), QString::fromUtf8(app.describe(QStringLiteral("filterBar/")).left(1500)))
                                .arg(box.x()).arg(box.width())));
        QCOMPARE(app.stop(), 0);
    }

    // A row selected with the mouse (its check mark, which takes no focus) while the keyboard is on
    // the list's tab: Escape empties the selection and the knowledge base stays, as from a row;
    // Escape again, with nothing selected, goes back. Nothing is deleted.
    void escapeEmptiesAMouseSelectionFirst_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("checkbox");
        QTest::newRow("recordings") << QStringLiteral("recordings") << QStringLiteral("recordRow_0/selectionBox");
        QTest::newRow("documents") << QStringLiteral("documents") << QStringLiteral("documentCheckbox");
        QTest::newRow("dictations") << QStringLiteral("dictations") << QStringLiteral("dictationRow/checkbox");
    }

    void escapeEmptiesAMouseSelectionFirst()
    {
        QFETCH(QString, tab);
        QFETCH(QString, checkbox);
        AppDriver app;
        openListTab(app, tab);
        if (QTest::currentTestFailed())
            return;
        const QString tabButton = QStringLiteral("tabPicker/tab_") + tab;
        QVERIFY(tabTo(app, tabButton));
        QVERIFY2(app.waitFor(checkbox), app.describe(QStringLiteral("tabContent")).left(2000).constData());
        QVERIFY(app.clickUntil(checkbox, [&app] { return app.find(QStringLiteral("selectionToolbar/selectedCount")).has_value(); }));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY2(waitForFocus(app, tabButton), qPrintable(QStringLiteral("after the click the focus is on ") + pathOf(focused(app))));

        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("selectionToolbar/selectedCount")), 5000);
        QVERIFY2(app.find(tabButton), "Escape with a selection left the knowledge base");
        QVERIFY(waitForFocus(app, tabButton));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/historyButton")), "Escape with nothing selected stayed on the knowledge base");
        nothingDeleted(app);
        QCOMPARE(app.stop(), 0);
    }

    // "Select all" pressed with Return hides itself: the keyboard goes on to the list, with its
    // ring; Delete asks, and Escape on the question gives the keyboard back to the list. Nothing
    // is deleted.
    void selectAllLeavesTheKeyboardOnTheList_data() { listsKeepTheKeyboard_data(); }

    void selectAllLeavesTheKeyboardOnTheList()
    {
        QFETCH(QString, tab);
        QFETCH(QString, stop);
        QFETCH(QString, selectAll);
        const QString &button = selectAll;
        AppDriver app;
        openListTab(app, tab);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitFor(button), app.describe(QStringLiteral("statusBar")).left(2000).constData());
        QVERIFY2(tabTo(app, button), qPrintable(pathOf(focused(app))));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(app.waitFor(QStringLiteral("selectionToolbar/selectedCount")), app.describe(QStringLiteral("tabContent")).left(2000).constData());
        QVERIFY2(waitForVisibleFocus(app, stop),
                 qPrintable(QStringLiteral("after \"Select All\" the focus is on %1").arg(pathOf(focused(app)))));
        const auto row = app.settled(stop, [](const QJsonObject &item) { return item.value(QStringLiteral("activeFocus")).toBool(); });
        QVERIFY(row);
        QVERIFY(app.key(QStringLiteral("Delete")));
        QVERIFY(app.waitFor(QStringLiteral("deleteMessage")));
        QVERIFY(waitForVisibleFocus(app, QStringLiteral("cancelDelete")));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("deleteMessage")), 5000);
        QVERIFY2(waitForFocus(app, stop) && focused(app).value(QStringLiteral("y")) == row->value(QStringLiteral("y")),
                 qPrintable(QStringLiteral("after Escape on the question the focus is on %1").arg(pathOf(focused(app)))));

        nothingDeleted(app);
        QCOMPARE(app.stop(), 0);
    }

    // The dictation sheet's "Open Settings" pressed with Return gives way to the steps: the
    // keyboard is on "Done", with its ring; Return on it closes the sheet and the keyboard is on
    // the window's first control, with its ring.
    void primingSheetGivesTheKeyboardToDone()
    {
        AppDriver app;
        // a session whose global keys need the desktop's settings: the sheet opens at the start
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY2(startAt(app), app.output().constData());
        QVERIFY2(app.waitFor(QStringLiteral("dictationPermissionSheet"),
                             [](const QJsonObject &item) { return !item.contains(QStringLiteral("opacity")); }, 30000),
                 app.output().constData());
        QVERIFY2(tabTo(app, QStringLiteral("openSettingsButton"), 10), qPrintable(pathOf(focused(app))));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("stepsBox/step1")));
        QVERIFY2(waitForVisibleFocus(app, QStringLiteral("doneButton")),
                 qPrintable(QStringLiteral("after \"Open Settings\" the focus is on %1").arg(pathOf(focused(app)))));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("dictationPermissionSheet")), 10000);
        // Closed, the sheet that opened at the start from nowhere leaves the keyboard on the
        // window's first control, with the ring, not on nothing.
        QVERIFY2(waitForVisibleFocus(app, QStringLiteral("controlPanel/recordButton")),
                 qPrintable(QStringLiteral("after \"Done\" the focus is on %1").arg(QString::fromUtf8(QJsonDocument(focused(app)).toJson(QJsonDocument::Compact)))));
        QCOMPARE(app.stop(), 0);
    }

    // The calendars popover, opened with Return from the connect prompt or the header's button:
    // the keyboard is on its first row's button with the ring, never on a "Disconnect", Tab goes
    // round its own controls only, Return presses the focused one (the system calendar connects,
    // or disconnects, and the keyboard stays in the popover), and Escape closes it and gives the
    // keyboard back to the button that opened it, or to the header's button once the prompt it
    // came from has gone.
    void calendarPopoverHoldsTheKeyboard()
    {
        AppDriver app;
        QVERIFY2(startAt(app), app.output().constData());
        QVERIFY(tabTo(app, QStringLiteral("controlPanel/calendarButton")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(app.waitFor(QStringLiteral("connectPrompt/connectPromptButton"), {}, 30000), app.describe(QStringLiteral("calendarScreen")).left(2000).constData());
        QVERIFY(tabTo(app, QStringLiteral("connectPromptButton")));
        const auto openedOn = [&app](const QString &first) {
            const bool on = waitForVisibleFocus(app, first, 10000);
            if (!on)
                qWarning().noquote() << "the popover opened with the focus on" << QJsonDocument(focused(app)).toJson(QJsonDocument::Compact)
                                     << "the ring" << app.describe(QStringLiteral("focusRing"));
            return on;
        };
        const auto closedOnto = [&app](const QString &button) {
            const bool closed = QTest::qWaitFor([&app] { return !app.find(QStringLiteral("closePopoverButton")); }, 5000);
            const bool on = closed && waitForVisibleFocus(app, button);
            if (!on)
                qWarning().noquote() << "after Escape on the popover the focus is on" << QJsonDocument(focused(app)).toJson(QJsonDocument::Compact)
                                     << "the ring" << app.describe(QStringLiteral("focusRing"));
            return on;
        };

        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(openedOn(QStringLiteral("addRow_apple/connectButton_apple")));
        // Every Tab stays in the popover and comes round to where it began.
        QJsonObject now = focused(app);
        const QString first = pathOf(now);
        bool roundAgain = false;
        for (int stop = 0; stop < 6 && !roundAgain; ++stop) {
            now = pressAndFollow(app, QStringLiteral("Tab"), now);
            QVERIFY2(now.value(QStringLiteral("overlay")).toBool(),
                     qPrintable(QStringLiteral("Tab %1 left the popover for %2").arg(stop + 1).arg(QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)))));
            roundAgain = pathOf(now) == first;
        }
        QVERIFY2(roundAgain, qPrintable(QStringLiteral("Tab did not come round to ") + first));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(closedOnto(QStringLiteral("connectPromptButton")));
        QVERIFY(settings(app).value(QStringLiteral("quilm.calendar.connectedProviders")).toArray().isEmpty());

        // Return presses the focused "Connect": the system calendar is connected and saved, and
        // the keyboard is on a control of the popover, with the ring.
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(openedOn(QStringLiteral("addRow_apple/connectButton_apple")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(settings(app).value(QStringLiteral("quilm.calendar.connectedProviders")).toArray().contains(QStringLiteral("apple")), 30000);
        QVERIFY(app.waitFor(QStringLiteral("connectedRow_apple/disconnectButton_apple")));
        const auto keptInThePopover = [&app](const char *after) {
            const bool kept = QTest::qWaitFor([&app] {
                const QJsonObject at = focused(app);
                return at.value(QStringLiteral("overlay")).toBool() && at.contains(QStringLiteral("button")) && ringAround(app, at);
            }, 5000);
            if (!kept)
                qWarning().noquote() << "after" << after << "the focus is on" << QJsonDocument(focused(app)).toJson(QJsonDocument::Compact);
            return kept;
        };
        QVERIFY(keptInThePopover("the connection"));
        // The prompt has gone: Escape gives the keyboard to the header's button, whose Return
        // opens the popover again, not on the connected calendar's "Disconnect" (one Return there
        // would disconnect it) but on a control that changes nothing unasked.
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(closedOnto(QStringLiteral("calendarManagementButton")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("connectedRow_apple/disconnectButton_apple")));
        QVERIFY2(keptInThePopover("the popover opened") && !pathOf(focused(app)).contains(QStringLiteral("disconnectButton")),
                 qPrintable(QStringLiteral("the popover opened with the focus on %1").arg(pathOf(focused(app)))));
        // Tab reaches "Disconnect", and Return on it takes its row away; the keyboard stays in the popover.
        QVERIFY(tabTo(app, QStringLiteral("connectedRow_apple/disconnectButton_apple"), 6));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!settings(app).value(QStringLiteral("quilm.calendar.connectedProviders")).toArray().contains(QStringLiteral("apple")), 10000);
        QVERIFY(app.waitFor(QStringLiteral("addRow_apple/connectButton_apple")));
        QVERIFY(keptInThePopover("the disconnection"));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(closedOnto(QStringLiteral("calendarManagementButton")));
        QCOMPARE(app.stop(), 0);
    }

    // Each drop-down by the keyboard: Return opens its list with the mark on the current entry and
    // the keyboard still on the box, the arrows move the mark, Escape closes the list and changes
    // nothing, and Return picks the marked entry (saved where the choice is a setting); the box
    // keeps the keyboard, with its ring, throughout.
    void dropDownsByKeyboard_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("setting");
        QTest::newRow("language") << QStringLiteral("settings") << QStringLiteral("languageSelector/languagePicker")
                                  << QStringLiteral("languagePicker/comboText") << QStringLiteral("selectedInterfaceLanguage");
        QTest::newRow("microphone") << QStringLiteral("settings") << QStringLiteral("microphoneSelector/microphonePicker")
                                    << QStringLiteral("microphonePicker/comboText") << QStringLiteral("selectedMicrophoneUID");
        QTest::newRow("file type") << QStringLiteral("import") << QStringLiteral("filterBox") << QStringLiteral("filterBox/filterText") << QString();
    }

    void dropDownsByKeyboard()
    {
        QFETCH(QString, screen);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QString, setting);
        AppDriver app;
        if (screen == QLatin1String("import")) {
            openListTab(app, QStringLiteral("documents"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(tabTo(app, QStringLiteral("documentsTab/importButton")));
            QVERIFY(app.key(QStringLiteral("Return")));
            QVERIFY2(app.waitFor(box, {}, 30000), app.output().right(2000).constData());
        } else {
            QVERIFY2(startAt(app), app.output().constData());
            QVERIFY(tabTo(app, QStringLiteral("controlPanel/settingsButton")));
            QVERIFY(app.key(QStringLiteral("Return")));
            QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        }
        QVERIFY2(tabTo(app, box, 80), qPrintable(pathOf(focused(app))));
        QVERIFY(waitForVisibleFocus(app, box));
        const auto text = app.waitFor(shown);
        QVERIFY(text);
        const QString current = text->value(QStringLiteral("text")).toString();
        const QJsonObject before = settings(app);
        const auto keptByTheBox = [&] {
            const bool kept = waitForVisibleFocus(app, box);
            if (!kept)
                qWarning().noquote() << "the focus is on" << QJsonDocument(focused(app)).toJson(QJsonDocument::Compact);
            return kept;
        };

        // Return opens the list on the current entry, Down marks the next, Escape closes it.
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(waitForMark(app, current), qPrintable(markedEntry(app).isEmpty() ? QStringLiteral("Return opened no list with one marked entry")
                                                                                  : QStringLiteral("the list opened with the mark on \"%1\", not \"%2\"").arg(markedEntry(app), current)));
        QVERIFY(keptByTheBox());
        QVERIFY(app.key(QStringLiteral("Down")));
        QVERIFY2(waitForMark(app, current, true), qPrintable(QStringLiteral("Down left the mark on \"%1\"").arg(markedEntry(app))));
        const QString next = markedEntry(app);
        QVERIFY(app.key(QStringLiteral("Up")));
        QVERIFY(waitForMark(app, current));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("entryMark")), 5000);
        QVERIFY(keptByTheBox());
        QVERIFY(app.waitForText(shown, current));

        // Return, Down and Return pick the next entry.
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(waitForMark(app, current));
        QVERIFY(app.key(QStringLiteral("Down")));
        QVERIFY(waitForMark(app, next));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("entryMark")), 5000);
        QVERIFY2(app.waitForText(shown, next), app.describe(shown).constData());
        QVERIFY(keptByTheBox());
        if (!setting.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!settings(app).value(setting).toString().isEmpty() && settings(app).value(setting) != before.value(setting), 10000);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppKeyboard)
#include "tst_app_keyboard.moc"
