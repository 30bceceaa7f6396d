// The dictation history in the real window: a click and a Shift-click select a range of rows, a
// right click offers copy and delete for the rows it concerns; what reaches the clipboard and what
// stays in the history file. The bars' buttons show their symbols in either language.
#include "AppDriver.h"
#include "ContrastCheck.h"
#include "DictationHistory.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QtTest>

class TstDictationsWindow : public QObject
{
    Q_OBJECT

    /** The row that shows @p text, clicked with @p button while @p heldKey (xdotool's name) is down. */
    static bool clickRow(AppDriver &app, const QString &text, int button = 1, const QString &heldKey = {})
    {
        const auto row = app.settled(QStringLiteral("dictationRow/contentInfo/dictationText"),
                                     [&text](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == text; });
        return row && app.clickAt(*row, button, heldKey, QPoint(10, row->value(QStringLiteral("height")).toInt() / 2));
    }

    /** Starts @p app and opens the history window on its dictations tab. */
    static void openDictations(AppDriver &app)
    {
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
    }

    static QRect rectOf(const QJsonObject &item)
    {
        return QRect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(),
                     item.value(QStringLiteral("width")).toInt(), item.value(QStringLiteral("height")).toInt());
    }

    /**
     * The symbol the button at @p pathSuffix shows: the image drawn inside it (its file name, empty
     * when there is none) and, in @p contrast, how it stands out from the bar around it in the
     * window as drawn (below 3:1 when it is not painted at all).
     */
    static QString symbolOf(AppDriver &app, const QString &pathSuffix, double *contrast)
    {
        *contrast = 0;
        const auto button = app.settled(pathSuffix);
        if (!button)
            return {};
        std::optional<QJsonObject> symbol;
        for (const QJsonValue &value : app.items()) {
            const QJsonObject item = value.toObject();
            if (item.contains(QStringLiteral("icon")) && item.value(QStringLiteral("window")) == button->value(QStringLiteral("window"))
                && rectOf(*button).contains(rectOf(item)) && !item.contains(QStringLiteral("shown"))) {
                symbol = item;
                break;
            }
        }
        if (!symbol)
            return {};
        // The snapshot can be ahead of the frame on screen: measured again for a while when faint.
        QDeadlineTimer deadline(5000);
        do {
            *contrast = ContrastCheck::iconContrast(app.grab(), rectOf(*symbol));
        } while (*contrast < 3.0 && !deadline.hasExpired());
        return symbol->value(QStringLiteral("icon")).toString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    void rangeSelectionAndContextMenu()
    {
        AppDriver app;
        // Five dictations, "note 4" the newest: the list shows note 4 down to note 0.
        DictationHistory::seed(app, 5);
        if (QTest::currentTestFailed())
            return;

        openDictations(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.waitForText(QStringLiteral("dictationsTab/statusBar/countLabel"), QStringLiteral("5 dictations")));

        // A click, then a Shift-click two rows down: the three rows between them.
        QVERIFY(clickRow(app, QStringLiteral("note 3")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY(clickRow(app, QStringLiteral("note 1"), 1, QStringLiteral("shift")));
        QVERIFY2(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("3 selected")),
                 app.describe(QStringLiteral("selectedCount")).constData());

        // A right click on a selected row concerns all three: copy puts their texts in list order.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QVERIFY(clickRow(app, QStringLiteral("note 2"), 3));
        QVERIFY(app.waitForText(QStringLiteral("contextDelete"), QStringLiteral("Delete (3)")));
        QVERIFY(app.screenshot(QStringLiteral("dictations-context-menu.png")));
        QVERIFY(app.click(QStringLiteral("contextCopy")));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("note 3\n\nnote 2\n\nnote 1"), 10000);
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("3 selected")));

        // On a row outside the selection it concerns that row alone; its copy leaves the selection.
        QVERIFY(clickRow(app, QStringLiteral("note 0"), 3));
        QVERIFY(app.waitForText(QStringLiteral("contextDelete"), QStringLiteral("Delete (1)")));
        QVERIFY(app.click(QStringLiteral("contextCopy")));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("note 0"), 10000);
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("3 selected")));

        // Delete from the menu on the selection: confirmed for three, and the file keeps the other two.
        QVERIFY(clickRow(app, QStringLiteral("note 1"), 3));
        QVERIFY(app.waitForText(QStringLiteral("contextDelete"), QStringLiteral("Delete (3)")));
        QVERIFY(app.click(QStringLiteral("contextDelete")));
        QVERIFY(app.waitForText(QStringLiteral("deleteMessage"), QStringLiteral("3 dictations will be deleted permanently.")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY(app.waitForText(QStringLiteral("dictationsTab/statusBar/countLabel"), QStringLiteral("2 dictations")));
        QTRY_COMPARE_WITH_TIMEOUT(DictationHistory::storedTexts(app), QStringList({QStringLiteral("note 4"), QStringLiteral("note 0")}), 10000);
        QVERIFY(app.screenshot(QStringLiteral("dictations-after-delete.png")));
        QCOMPARE(app.stop(), 0);
    }

    void barButtonsShowTheirSymbols_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }

    // Select all shows its check mark; once something is selected, copy and delete show theirs
    // (copy, trash). Each drawn beside its label, at 3:1 against the bar, in either language.
    void barButtonsShowTheirSymbols()
    {
        QFETCH(QString, language);
        AppDriver app;
        DictationHistory::seed(app, 2);
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), language}}));
        if (QTest::currentTestFailed())
            return;
        openDictations(app);
        if (QTest::currentTestFailed())
            return;

        const auto check = [&app](const QString &button, const QString &expected) {
            double contrast = 0;
            const QString shown = symbolOf(app, button, &contrast);
            QVERIFY2(shown == expected, qPrintable(QStringLiteral("%1 shows \"%2\": %3").arg(button, shown, QString::fromUtf8(app.describe(button)))));
            QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1's symbol at %2:1").arg(button).arg(contrast, 0, 'f', 2)));
        };
        check(QStringLiteral("dictationsTab/statusBar/selectAllButton"), QStringLiteral("checkmark.circle.svg"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.click(QStringLiteral("dictationsTab/statusBar/selectAllButton")));
        QVERIFY(app.waitFor(QStringLiteral("selectionToolbar/copySelectedButton")));
        check(QStringLiteral("selectionToolbar/copySelectedButton"), QStringLiteral("doc.on.doc.svg"));
        check(QStringLiteral("selectionToolbar/deleteSelectedButton"), QStringLiteral("trash.svg"));
        QVERIFY(app.screenshot(QStringLiteral("dictations-toolbar-%1.png").arg(language)));
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstDictationsWindow)
#include "tst_dictations_window.moc"
