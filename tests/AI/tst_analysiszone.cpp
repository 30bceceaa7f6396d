#include "AnalysisItem.h"
#include "QuickFind.h"
#include "QuickWindow.h"
#include "LanguageManager.h"
#include "TestSupport.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quilm_AIPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_CorePlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)

namespace {

QVariantMap analysis(const QString &id, const QString &type, const QString &status, const QString &content = QString(),
                     const QString &error = QString())
{
    return {{"id", id}, {"type", type}, {"content", content}, {"createdAt", QDateTime::currentDateTimeUtc()},
            {"status", status}, {"errorMessage", error}};
}

} // namespace

// The analysis zone offscreen, as the record page hosts it: the chips on offer, the three states
// of a card with their buttons, the waiting animation, and what each click reports to the host.
class TstAnalysisZone : public QObject
{
    Q_OBJECT

private:
    int m_cardRow = 0;
    QTemporaryDir m_home;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;
    QObject *m_zone = nullptr;

    static QQuickItem *find(QQuickItem *under, const QString &name) { return QuickFind::visibleDescendant(under, name); }
    QQuickItem *find(const QString &name) const { return find(m_window->contentItem(), name); }
    QQuickItem *find(const QString &under, const QString &name) const { return find(find(under), name); }

    bool click(QQuickItem *item)
    {
        if (!item || !item->isVisible())
            return false;
        // A card just shown may still be laid out: click where the item has come to rest.
        QPointF centre(-1, -1);
        (void)QTest::qWaitFor([&] {
            const QPointF now = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            const bool resting = now == centre;
            centre = now;
            return resting;
        }, 2000);
        // Apart from the click before by more than a double-click: two buttons at the same place in
        // consecutive cards would otherwise make a double click, which emits no clicked().
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint(),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        return true;
    }

    /** Presses a card's button as its clicked() would: pointer delivery is checked by the window tests. */
    static bool activate(QQuickItem *item)
    {
        return item && item->isVisible() && item->isEnabled() && QMetaObject::invokeMethod(item, "clicked");
    }

    static QString text(QQuickItem *item)
    {
        if (!item)
            return QString();
        const QString own = item->property("text").toString();
        // a chip shows its name in its content item
        auto *content = item->property("contentItem").value<QQuickItem *>();
        return own.isEmpty() && content ? content->property("text").toString() : own;
    }

    void show(const QVariantList &analyses, const QStringList &available, bool generating = false)
    {
        m_zone->setProperty("analyses", analyses);
        m_zone->setProperty("availableTypes", available);
        m_zone->setProperty("isGenerating", generating);
        QCoreApplication::processEvents();
    }

    QStringList visibleChips() const
    {
        QStringList chips;
        for (const QString &type : {"summary", "actionItems", "decisions", "metrics", "coaching"}) {
            if (find(QStringLiteral("analysisChip_") + type))
                chips << type;
        }
        return chips;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        TestSupport::useHome(m_home.path());

        m_engine = QuickWindow::newEngine(this);
        QuickWindow::open(m_window, m_engine, R"(
            import QtQuick
            import QtQuick.Controls
            import Quilm.AI
            ApplicationWindow {
                width: 640; height: 900; visible: true
                AIAnalysisZone { objectName: "zone"; x: 10; y: 10; width: 600 }
            })", QUrl(QStringLiteral("qrc:/tst_analysiszone.qml")));
        if (QTest::currentTestFailed())
            return;
        m_zone = find(QStringLiteral("zone"));
        QVERIFY(m_zone);
    }

    void cleanupTestCase() { m_window.reset(); }

    void offersTheMissingTypes()
    {
        // Nothing yet: every type offered in order, the hint, no count.
        show({}, {"summary", "actionItems", "decisions", "metrics", "coaching"});
        QCOMPARE(text(find(QStringLiteral("analysisHeader"))), QStringLiteral("AI Analysis"));
        QVERIFY(!find(QStringLiteral("analysisCount")));
        QCOMPARE(visibleChips(), (QStringList{"summary", "actionItems", "decisions", "metrics", "coaching"}));
        QCOMPARE(text(find(QStringLiteral("tapChipHint"))), QStringLiteral("Choose a kind of analysis to create it."));
        QCOMPARE(text(find(QStringLiteral("analysisChip_metrics"))), QStringLiteral("Speaker Metrics"));

        QSignalSpy generate(m_zone, SIGNAL(generateRequested(QString)));
        QVERIFY(click(find(QStringLiteral("analysisChip_decisions"))));
        QCOMPARE(generate.count(), 1);
        QCOMPARE(generate.takeFirst().at(0).toString(), QStringLiteral("decisions"));

        // While one is generated the chips are grey, ignore the pointer and take no clicks.
        show({analysis("L", "decisions", "loading")}, {"summary", "actionItems", "metrics", "coaching"}, true);
        QQuickItem *chip = find(QStringLiteral("analysisChip_summary"));
        QVERIFY(chip && !chip->isEnabled());
        QTest::mouseMove(m_window.get(), chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
        QTest::qWait(50);
        QVERIFY(!chip->property("isHovered").toBool());
        QVERIFY(click(chip));
        QCOMPARE(generate.count(), 0);
        QVERIFY(!find(QStringLiteral("tapChipHint")));
        QCOMPARE(text(find(QStringLiteral("analysisCount"))), QStringLiteral("1 generated"));

        // Enabled again: the pointer lights the chip.
        show({analysis("L", "decisions", "success", "x")}, {"summary", "actionItems", "metrics", "coaching"}, false);
        QTest::mouseMove(m_window.get(), chip->mapToScene(QPointF(chip->width() / 2 + 1, chip->height() / 2)).toPoint());
        QTRY_VERIFY(chip->property("isHovered").toBool());

        // All five present: no chips, the count.
        QVariantList all;
        for (AnalysisType type : AnalysisTypes::allCases)
            all << analysis(AnalysisTypes::rawValue(type), AnalysisTypes::rawValue(type), "success", "x");
        show(all, {});
        QVERIFY(visibleChips().isEmpty());
        QVERIFY(!find(QStringLiteral("analysisChipRow")));
        QCOMPARE(text(find(QStringLiteral("analysisCount"))), QStringLiteral("5 generated"));
    }

    void cardStates_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("bodyText"); // for the error body

        QTest::newRow("loading") << "loading" << "" << QStringList{"deleteButton"} << "loadingBody" << "";
        QTest::newRow("success") << "success" << "" << QStringList{"copyButton", "deleteButton"} << "analysisText" << "";
        // the application's own failure in the interface language; a server's words as they came
        QTest::newRow("error") << "error" << "LLM model not loaded" << QStringList{"retryButton", "deleteButton"} << "errorBody"
                               << "No language model is loaded. Choose one in the settings, then try again.";
        QTest::newRow("server error") << "error" << "The model server did not answer." << QStringList{"retryButton", "deleteButton"}
                                      << "errorBody" << "The model server did not answer.";
        QTest::newRow("error without message") << "error" << "" << QStringList{"retryButton", "deleteButton"} << "errorBody"
                                               << "The analysis failed.";
    }

    void cardStates()
    {
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QStringList, buttons);
        QFETCH(QString, body);
        QFETCH(QString, bodyText);
        const QString markdown = QStringLiteral("## Outcome\n\n| Who | Share |\n|---|---|\n| You | 60% |\n\n- [x] **Ship** it");
        // Each row's card has an id of its own: the card of the row before may not be gone yet.
        const QString id = QStringLiteral("A%1").arg(++m_cardRow);
        show({analysis(id, "coaching", status, status == "success" ? markdown : QString(), error)}, {"summary"});
        const QString card = QStringLiteral("analysisCard_") + id;
        QVERIFY(find(card));
        QCOMPARE(text(find(card, QStringLiteral("cardTitle"))), QStringLiteral("Coaching"));
        QStringList shown;
        for (const char *button : {"copyButton", "retryButton", "deleteButton"}) {
            if (find(card, QLatin1String(button)))
                shown << QLatin1String(button);
        }
        QCOMPARE(shown, buttons);
        QVERIFY(find(card, body));
        if (!bodyText.isEmpty())
            QCOMPARE(text(find(card, QStringLiteral("errorText"))), bodyText);

        QSignalSpy copy(m_zone, SIGNAL(copyRequested(QString)));
        QSignalSpy retry(m_zone, SIGNAL(retryRequested(QString)));
        QSignalSpy remove(m_zone, SIGNAL(deleteRequested(QString)));
        if (status == "success") {
            // Shown formatted: a table, the box, semibold text; copy hands over the Markdown itself.
            QQuickItem *shownText = find(card, QStringLiteral("analysisText"));
            QString rendered;
            QMetaObject::invokeMethod(shownText, "getText", Q_RETURN_ARG(QString, rendered), Q_ARG(int, 0),
                                      Q_ARG(int, shownText->property("length").toInt()));
            QVERIFY2(rendered.contains(QStringLiteral("☑ Ship it")), qPrintable(rendered));
            QVERIFY(!rendered.contains(QStringLiteral("|---")) && !rendered.contains(QStringLiteral("**")));
            QVERIFY(text(shownText).contains(QStringLiteral("<table")));
            QVERIFY(activate(find(card, QStringLiteral("copyButton"))));
            QCOMPARE(copy.count(), 1);
            QCOMPARE(copy.first().at(0).toString(), markdown);
        }
        if (status == "error") {
            QVERIFY(activate(find(card, QStringLiteral("retryButton"))));
            QCOMPARE(retry.count(), 1);
            QCOMPARE(retry.first().at(0).toString(), id);
        }
        QVERIFY(activate(find(card, QStringLiteral("deleteButton"))));
        QCOMPARE(remove.count(), 1);
        QCOMPARE(remove.first().at(0).toString(), id);
        QCOMPARE(copy.count() + retry.count(), status == "loading" ? 0 : 1);
    }

    // The waiting line: dots light one, two, three, none; the phrase moves on and wraps after
    // eight; a card keeps its place and state while its item changes status, and its timers stop.
    void waitingAnimationFollowsTheItem()
    {
        show({analysis("W", "summary", "loading")}, {});
        QQuickItem *card = find(QStringLiteral("analysisCard_W"));
        QVERIFY(card);
        QObject *dotTimer = card->findChild<QObject *>(QStringLiteral("dotTimer"));
        QObject *phraseTimer = card->findChild<QObject *>(QStringLiteral("phraseTimer"));
        QVERIFY(dotTimer && phraseTimer);
        QCOMPARE(dotTimer->property("interval").toInt(), 400);
        QCOMPARE(phraseTimer->property("interval").toInt(), 2500);
        QVERIFY(dotTimer->property("running").toBool() && phraseTimer->property("running").toBool());
        // the timers really run: a dot lights within a second
        const int before = card->property("dotCount").toInt();
        QTRY_VERIFY_WITH_TIMEOUT(card->property("dotCount").toInt() != before, 1500);

        // Done: the same card, now with the text; the waiting line is gone and its timers stop.
        show({analysis("W", "summary", "success", "Done."), analysis("X", "metrics", "error")}, {});
        QCOMPARE(find(QStringLiteral("analysisCard_W")), card);
        QVERIFY(!find(card, QStringLiteral("loadingBody")));
        QVERIFY(!dotTimer->property("running").toBool() && !phraseTimer->property("running").toBool());
        QVERIFY(find(card, QStringLiteral("analysisText")));
        QVERIFY(find(QStringLiteral("analysisCard_X")));
        // Retried: waiting again, on the same card.
        show({analysis("W", "summary", "success", "Done."), analysis("X", "metrics", "loading")}, {});
        QQuickItem *retried = find(QStringLiteral("analysisCard_X"));
        QVERIFY(find(retried, QStringLiteral("loadingBody")));

        // The steps, one tick at a time (the real timer held).
        dotTimer = retried->findChild<QObject *>(QStringLiteral("dotTimer"));
        phraseTimer = retried->findChild<QObject *>(QStringLiteral("phraseTimer"));
        dotTimer->setProperty("running", false);
        phraseTimer->setProperty("running", false);
        retried->setProperty("dotCount", 0);
        const auto lit = [&] {
            int n = 0;
            for (int i = 0; i < 3; ++i)
                n += qFuzzyCompare(find(retried, QStringLiteral("dot%1").arg(i))->opacity(), 1.0) ? 1 : 0;
            return n;
        };
        QList<int> seen;
        for (int i = 0; i < 5; ++i) {
            QMetaObject::invokeMethod(dotTimer, "triggered");
            seen << lit();
        }
        QCOMPARE(seen, (QList<int>{1, 2, 3, 0, 1}));

        retried->setProperty("phraseIndex", 0);
        const QString first = text(find(retried, QStringLiteral("phraseText")));
        QCOMPARE(first, QStringLiteral("Reading the transcript…"));
        QMetaObject::invokeMethod(phraseTimer, "triggered");
        QCOMPARE(text(find(retried, QStringLiteral("phraseText"))), QStringLiteral("Finding the key points…"));
        for (int i = 0; i < 7; ++i)
            QMetaObject::invokeMethod(phraseTimer, "triggered");
        QCOMPARE(text(find(retried, QStringLiteral("phraseText"))), first);

        // Removed by the host: gone at once.
        show({analysis("X", "metrics", "error")}, {"summary"});
        QVERIFY(!find(QStringLiteral("analysisCard_W")));
        QVERIFY(find(QStringLiteral("analysisCard_X")));
    }

    void namesFollowTheInterfaceLanguage()
    {
        show({analysis("R", "actionItems", "error")}, {"summary"});
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("ru"));
        QTRY_COMPARE(text(find(QStringLiteral("analysisChip_summary"))), QStringLiteral("Итоги"));
        QCOMPARE(text(find(QStringLiteral("analysisCard_R"), QStringLiteral("cardTitle"))), QStringLiteral("Задачи"));
        QCOMPARE(text(find(QStringLiteral("analysisCard_R"), QStringLiteral("errorText"))), QStringLiteral("Анализ не удался."));
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
        QTRY_COMPARE(text(find(QStringLiteral("analysisChip_summary"))), QStringLiteral("Summary"));
    }
};

QTEST_MAIN(TstAnalysisZone)
#include "tst_analysiszone.moc"
