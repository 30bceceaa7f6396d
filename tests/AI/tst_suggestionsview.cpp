// The suggestions panel offscreen, fed by a real generator with a fake model: what it shows in each
// state, the category chips choosing which suggestions come back as cards, the switch, the refresh
// button, the copy button and the way to the settings screen.
#include "ContrastCheck.h"
#include "LanguageManager.h"
#include "QuickFind.h"
#include "QuickWindow.h"
#include "LocalModelManager.h"
#include "SettingsManager.h"
#include "SuggestionFakes.h"
#include "SuggestionGenerator.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The modules are linked statically, and nothing else here refers to their plugins. Without these
// lines the linker could drop them and the imports in the QML below would not resolve.
Q_IMPORT_QML_PLUGIN(Quilm_AIPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_CorePlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)

namespace {

// Sorted so that comparisons do not depend on the order in which the types were selected or
// stored.
QStringList sortedTypes()
{
    QStringList types = SettingsManager::shared().selectedSuggestionTypesList();
    types.sort();
    return types;
}

} // namespace

// The tests share one window, one generator and the stored settings, and run in the order they are
// declared. Many start from what the one before left behind: the chips test needs the suggestions
// switched on, and later ones need cards on the panel. Moving a test or running it alone can
// therefore break it.
class TstSuggestionsView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // A child of this object, so it lives until the test object is destroyed, after
    // cleanupTestCase() has deleted the window whose items depend on it.
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;
    // Belongs to the window's item tree and is not owned here; it dangles once m_window is reset.
    QQuickItem *m_panel = nullptr;
    // Declared before m_generator, which holds a pointer to it, so it is destroyed after the
    // generator.
    FakeModelSource m_models;
    // The generator's clock. It is never moved in these tests, so no round becomes due by time and
    // each one comes from the refresh button.
    QDateTime m_now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<SuggestionGenerator> m_generator;

    // Looks at visible items alone and gives null when there is none, which is why !find(...)
    // serves as the check that something is not shown.
    static QQuickItem *find(QQuickItem *under, const QString &name) { return QuickFind::visibleDescendant(under, name); }
    QQuickItem *find(const QString &name) const { return find(m_panel, name); }

    // Walks the visual tree depth first and appends every match to found. A hidden item is skipped
    // with all that is below it; a matching one is still searched inside.
    static void collect(QQuickItem *under, const QString &name, QList<QQuickItem *> &found)
    {
        for (QQuickItem *child : under->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                found << child;
            collect(child, name, found);
        }
    }
    /** The visible cards, top to bottom, as "category: content". */
    QStringList cards() const
    {
        QList<QQuickItem *> items;
        collect(m_panel, QStringLiteral("suggestionCard"), items);
        // The order of childItems() need not be the order on screen, so the cards are sorted by
        // their vertical position in the scene. Cards at the same height keep their tree order.
        std::stable_sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QStringList lines;
        // The label is the text on display, so these lines change with the interface's language:
        // "INFO: …" in English, "СПРАВКА: …" in Russian.
        for (QQuickItem *card : items)
            lines << find(card, QStringLiteral("categoryLabel"))->property("text").toString() + QStringLiteral(": ")
                         + find(card, QStringLiteral("contentText"))->property("text").toString();
        return lines;
    }

    // The result says whether the click could be made; for a disabled item it is false, which the
    // first test uses.
    bool click(QQuickItem *item) { return QuickWindow::click(m_window.get(), item); }
    bool clickChip(const QString &category) { return click(find(QStringLiteral("typeChip_") + category)); }

    // Changes only the file on disk. LocalModelManager is not told, so a caller that needs the new
    // state seen at once has to refresh the list itself.
    void setModelInstalled(bool installed)
    {
        const QString file = QDir(LocalModelManager::shared().modelsDirectory()).filePath(QStringLiteral("tiny.gguf"));
        if (installed) {
            QDir().mkpath(LocalModelManager::shared().modelsDirectory());
            QFile model(file);
            // In a helper a failed QVERIFY returns from the helper alone: the test is marked as
            // failed, but its caller goes on with the next line.
            QVERIFY(model.open(QIODevice::WriteOnly));
            // The four letters are the start of a GGUF file and enough for the panel to count a
            // model as installed. The file is closed, and so written out, when model goes out of
            // scope.
            model.write("GGUF");
        } else {
            QFile::remove(file);
        }
    }

    /** Offers a transcript now (buffered; too early to generate) and presses the refresh button. */
    void refreshWith(const QString &answer)
    {
        // Set before the click, since the fake model answers the round with what it finds here.
        m_models.provider->answers = {answer};
        const QList<Transcription> transcript {
            {QStringLiteral("Kubernetes costs keep growing and the client asked about deadlines"), AudioSource::Speaker, m_now}};
        (void)m_generator->handleTranscriptUpdate(transcript, QStringLiteral("en"), std::nullopt);
        // Counted after the transcript was offered, so the one extra call awaited below is the one
        // made by the button.
        const qsizetype before = m_models.provider->calls.size();
        QVERIFY(click(find(QStringLiteral("refreshButton"))));
        // The call is awaited before the end of the round. Right after the click the generator may
        // not have started yet, and waiting for !isGenerating() first could succeed too early.
        QTRY_COMPARE(m_models.provider->calls.size(), before + 1);
        QTRY_VERIFY(!m_generator->isGenerating());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Comes before the first use of the shared settings, so that they are read from and
        // written to the temporary home and not the user's own.
        TestSupport::useHome(m_home.path());
        SettingsManager::shared().setIsSuggestionsEnabled(false);
        SettingsManager::shared().setSelectedSuggestionTypes({QStringLiteral("info")});

        // The generator reads the same settings the chips write.
        m_generator = std::make_unique<SuggestionGenerator>(&m_models, nullptr, [this] { return m_now; });

        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        // Attached before the component is created, so that the panel's texts follow the language
        // from the start.
        LanguageManager::shared().attachEngine(m_engine);
        QQmlComponent component(m_engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Quilm.AI
            import Quilm.DesignSystem
            QuilmWindow {
                width: 800; height: 390; visible: true
                SuggestionsView { objectName: "panel"; anchors.fill: parent }
            })", QUrl(QStringLiteral("qrc:/tst_suggestionsview.qml")));
        QObject *root = component.create();
        QVERIFY2(root, qPrintable(component.errorString()));
        // The cast gives null if the root is not a window, which the next check catches. From here
        // on the window is deleted through m_window.
        m_window.reset(qobject_cast<QQuickWindow *>(root));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_panel = find(m_window->contentItem(), QStringLiteral("panel"));
        QVERIFY(m_panel);
        // The window's owner wires the panel to the generator.
        const auto publish = [this] { m_panel->setProperty("suggestions", m_generator->suggestionsList()); };
        connect(m_generator.get(), &SuggestionGenerator::suggestionsChanged, this, publish);
        connect(m_generator.get(), &SuggestionGenerator::isGeneratingChanged, this,
                [this] { m_panel->setProperty("isGenerating", m_generator->isGenerating()); });
        // The signal is declared in QML and has no C++ member to point to, so the connection has
        // to be made by name.
        connect(m_panel, SIGNAL(refreshRequested()), m_generator.get(), SLOT(forceRefresh()));
    }

    // The window goes while the engine still exists; objects created from QML must not outlive
    // their engine.
    void cleanupTestCase() { m_window.reset(); }

    void switchedOffShowsTheHeaderAlone()
    {
        QVERIFY(find(QStringLiteral("suggestionsHeader")));
        QCOMPARE(find(QStringLiteral("titleText"))->property("text").toString(), QStringLiteral("AI Suggestions"));
        // Awaited rather than checked once, because the content fades out and may still be visible
        // at first.
        QTRY_VERIFY(!find(QStringLiteral("suggestionsContent")));
        QVERIFY(!find(QStringLiteral("refreshButton")));
        // the chips are there, dimmed and inert
        QQuickItem *answer = find(QStringLiteral("typeChip_answer"));
        QVERIFY(answer);
        QVERIFY(!answer->isEnabled());
        QVERIFY(!click(answer));
        // The stored types are still the ones from initTestCase(), so the refused click did not
        // reach the settings.
        QCOMPARE(sortedTypes(), QStringList{QStringLiteral("info")});
        QCOMPARE(find(QStringLiteral("enableSwitch"))->property("checked").toBool(), false);
    }

    void switchingOnWithoutAModelShowsTheWayToSettings()
    {
        // The file is removed and the list read again, so that the manager does not go on
        // reporting a model from an earlier look.
        setModelInstalled(false);
        LocalModelManager::shared().refreshInstalledModels();
        QVERIFY(click(find(QStringLiteral("enableSwitch"))));
        QTRY_VERIFY(SettingsManager::shared().isSuggestionsEnabled());
        QTRY_VERIFY(find(QStringLiteral("aiNotReadyView")));
        QCOMPARE(find(QStringLiteral("notReadyTitle"))->property("text").toString(), QStringLiteral("No model installed"));
        QVERIFY(find(QStringLiteral("refreshButton")));
        // even a list the generator still publishes is not shown
        m_panel->setProperty("suggestions", QVariantList{Suggestion(Suggestion::Category::Info, QStringLiteral("left over from before")).toVariant()});
        QVERIFY(find(QStringLiteral("aiNotReadyView")));
        QVERIFY(cards().isEmpty());
        m_panel->setProperty("suggestions", QVariantList());

        QSignalSpy screens(m_panel, SIGNAL(showSettingsRequested()));
        QVERIFY(click(find(QStringLiteral("downloadModelButton"))));
        QCOMPARE(screens.size(), 1);
        // Asking for the settings screen must not switch the suggestions off as a side effect.
        QVERIFY(SettingsManager::shared().isSuggestionsEnabled());

        // a model file that arrived by other means shows once suggestions are switched on again
        setModelInstalled(true);
        QVERIFY(click(find(QStringLiteral("enableSwitch"))));
        QTRY_VERIFY(!SettingsManager::shared().isSuggestionsEnabled());
        QVERIFY(click(find(QStringLiteral("enableSwitch"))));
        QTRY_VERIFY(find(QStringLiteral("emptySuggestionsView")));
        QCOMPARE(find(QStringLiteral("placeholderTitle"))->property("text").toString(), QStringLiteral("No suggestions yet"));
    }

    void chipsChooseWhatTheCardsShow()
    {
        QVERIFY(SettingsManager::shared().isSuggestionsEnabled());
        const QString answer = QStringLiteral("INFO: Kubernetes is a container orchestrator\n"
                                              "QUESTION: Which deadline does the client expect?\n"
                                              "ACTION: Send the cost breakdown by Friday");
        refreshWith(answer);
        // One of the three lines is shown, since info is the only type selected so far.
        QCOMPARE(cards(), QStringList{QStringLiteral("INFO: Kubernetes is a container orchestrator")});

        // the only selected chip cannot be deselected; another one adds its category
        QVERIFY(clickChip(QStringLiteral("info")));
        QCOMPARE(sortedTypes(), QStringList{QStringLiteral("info")});
        QVERIFY(clickChip(QStringLiteral("question")));
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma
        // into separate macro arguments.
        QTRY_COMPARE(sortedTypes(), (QStringList{QStringLiteral("info"), QStringLiteral("question")}));
        QVERIFY(find(QStringLiteral("typeChip_question"))->property("checked").toBool());
        // A new round is requested because the selection is applied to the model's answer when the
        // round is made: the same text now gives two cards.
        refreshWith(answer);
        QCOMPARE(cards(), (QStringList{QStringLiteral("INFO: Kubernetes is a container orchestrator"),
                                       QStringLiteral("QUESTION: Which deadline does the client expect?")}));

        // three at most: a fourth is refused, a selected one goes
        QVERIFY(clickChip(QStringLiteral("action")));
        // Clicked with info, question and action selected, so core would be the fourth and must be
        // missing from the list below. Dropping info then leaves two.
        QVERIFY(clickChip(QStringLiteral("core")));
        QTRY_COMPARE(sortedTypes(), (QStringList{QStringLiteral("action"), QStringLiteral("info"), QStringLiteral("question")}));
        QVERIFY(clickChip(QStringLiteral("info")));
        QTRY_COMPARE(sortedTypes(), (QStringList{QStringLiteral("action"), QStringLiteral("question")}));
        refreshWith(answer);
        QCOMPARE(cards(), (QStringList{QStringLiteral("QUESTION: Which deadline does the client expect?"),
                                       QStringLiteral("ACTION: Send the cost breakdown by Friday")}));

        // an answer with nothing of the chosen categories leaves the cards as they were
        refreshWith(QStringLiteral("INFO: Only a definition this time around"));
        QCOMPARE(cards().size(), 2);
    }

    void storedSelectionOfFourOnlyShrinks()
    {
        // Written past the chips, which would not allow a fourth. From four, adding core is
        // refused and the count stays 4; removing answer brings it to 3.
        SettingsManager::shared().setSelectedSuggestionTypes(
            {QStringLiteral("info"), QStringLiteral("answer"), QStringLiteral("question"), QStringLiteral("summary")});
        // The chip has to show the stored selection before it is clicked, or the click could be
        // taken for selecting it.
        QTRY_VERIFY(find(QStringLiteral("typeChip_answer"))->property("checked").toBool());
        QVERIFY(clickChip(QStringLiteral("core")));
        QCOMPARE(SettingsManager::shared().selectedSuggestionTypes().size(), 4);
        QVERIFY(clickChip(QStringLiteral("answer")));
        QTRY_COMPARE(SettingsManager::shared().selectedSuggestionTypes().size(), 3);
        QVERIFY(SettingsManager::shared().selectedSuggestionTypes().contains(QStringLiteral("summary")));
        // Puts back three types, the ones the next test needs for all three lines of its answer to
        // be kept.
        SettingsManager::shared().setSelectedSuggestionTypes({QStringLiteral("info"), QStringLiteral("question"), QStringLiteral("action")});
    }

    void threeCardsAtMostAndLongTextWraps()
    {
        const QString longText = QStringLiteral("This hint is long enough to need several lines in the card, because it keeps going "
                                                "with more and more words about the budget, the deadline and the people involved");
        refreshWith(QStringLiteral("INFO: first hint of five\nQUESTION: second hint of five\nACTION: ") + longText);
        // The round gives three suggestions, and the two added by hand make five. They are set on
        // the panel directly, so the limit of three checked here is the panel's own, and the first
        // three are the ones that stay.
        QVariantList five = m_generator->suggestionsList();
        five << Suggestion(Suggestion::Category::Core, QStringLiteral("fourth hint of five")).toVariant()
             << Suggestion(Suggestion::Category::Answer, QStringLiteral("fifth hint of five")).toVariant();
        m_panel->setProperty("suggestions", five);
        QTRY_COMPARE(cards().size(), 3);
        QCOMPARE(cards().at(0), QStringLiteral("INFO: first hint of five"));
        QCOMPARE(cards().at(2), QStringLiteral("ACTION: ") + longText);
        // Collected only after the new list was set, so that the pointers belong to the cards now
        // on the panel.
        QList<QQuickItem *> items;
        collect(m_panel, QStringLiteral("suggestionCard"), items);
        QQuickItem *longCard = nullptr;
        for (QQuickItem *card : items)
            if (find(card, QStringLiteral("contentText"))->property("text").toString() == longText)
                longCard = card;
        QVERIFY(longCard);
        // the new cards are laid out at the next polish
        QTRY_VERIFY(longCard->width() > m_window->width() / 2);
        QQuickItem *content = find(longCard, QStringLiteral("contentText"));
        QVERIFY(content->property("lineCount").toInt() > 1);
        QVERIFY(longCard->height() >= content->height() + 24);
        // the copy button stays at the top right
        QQuickItem *copy = find(longCard, QStringLiteral("copyButton"));
        // The button's corner is mapped into the card's coordinates. Its top may lie at most 12.5
        // below the card's top, and its right edge, x plus width, at most 12.5 from the card's: in
        // a card 760 wide it must reach 747.5.
        QVERIFY(copy->mapToItem(longCard, QPointF()).y() <= 12.5);
        QVERIFY(copy->mapToItem(longCard, QPointF()).x() + copy->width() >= longCard->width() - 12.5);
        // its symbol in the caption size
        QQuickItem *copySymbol = find(copy, QStringLiteral("symbol"));
        QVERIFY(copySymbol);
        QCOMPARE(copySymbol->width(), 10.0);

        // copying replaces the clipboard with the text alone
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QVERIFY(click(copy));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), longText);
    }

    void whileGeneratingTheRefreshButtonWaits()
    {
        const QStringList before = cards();
        // The fake model now keeps its answer back until release(), which holds the generator in
        // the middle of a round for as long as the checks need.
        m_models.provider->hold = true;
        QVERIFY(click(find(QStringLiteral("refreshButton"))));
        QTRY_VERIFY(m_generator->isGenerating());
        QTRY_VERIFY(find(QStringLiteral("progress")));
        QQuickItem *refresh = find(QStringLiteral("refreshButton"));
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(refresh->property("text").toString(), QStringLiteral("Generating…"));
        // The old cards stay readable while the new round is under way.
        QCOMPARE(cards(), before);
        m_models.provider->release();
        QTRY_VERIFY(!m_generator->isGenerating());
        QTRY_VERIFY(find(QStringLiteral("refreshButton"))->isEnabled());
        QCOMPARE(find(QStringLiteral("refreshButton"))->property("text").toString(), QStringLiteral("Refresh suggestions"));
    }

    // Every category's card, in the window's palette: its label, its text and the header's texts
    // stand out from what they are drawn on by 4.5:1, in either language.
    void cardsAreReadable_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }

    void cardsAreReadable()
    {
        QFETCH(QString, language);
        LanguageManager::shared().setCurrentLanguageCode(language);
        // Kept so that the panel can be given back its list at the end; the tests that follow need
        // its cards.
        const QVariant before = m_panel->property("suggestions");
        using C = Suggestion::Category;
        // The panel shows three cards at most, so the six categories are measured in two rounds.
        const QList<QList<C>> rounds{{C::Info, C::Answer, C::Question}, {C::Insight, C::Action, C::Core}};
        // Problems with contrast and style are gathered rather than asserted on the spot. One run
        // then names all of them, and the language and the old cards are restored before the test
        // can fail on them.
        QStringList failures;
        for (const QList<C> &round : rounds) {
            QVariantList shown;
            for (C category : round)
                shown << Suggestion(category, QStringLiteral("Ask how the travel budget is split")).toVariant();
            m_panel->setProperty("suggestions", shown);
            QTRY_COMPARE(cards().size(), 3);
            QList<QQuickItem *> items;
            collect(m_panel, QStringLiteral("suggestionCard"), items);
            QTRY_VERIFY(items.constFirst()->width() > m_window->width() / 2);
            // measured once the panel's fade-in (after an earlier test switched it off) has ended
            QTRY_VERIFY([&] {
                // An ancestor's opacity applies to everything below it, so the whole chain up to
                // the root is checked. QTRY_VERIFY calls the lambda again until all of it is
                // opaque; a picture taken earlier would show paler text and too low a contrast.
                for (QQuickItem *item = items.constFirst(); item; item = item->parentItem())
                    if (item->opacity() < 1.0)
                        return false;
                return true;
            }());
            const QImage image = m_window->grabWindow();
            // Items are measured in logical units, the grabbed image in device pixels. With a
            // window 800 wide and an image of 1600 the scale is 2, and an item at x 100 is found
            // at pixel 200.
            const qreal scale = image.width() / qreal(m_window->width());
            const auto measure = [&](QQuickItem *item) {
                const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                const QRect region(qRound(box.x() * scale), qRound(box.y() * scale), qRound(box.width() * scale), qRound(box.height() * scale));
                const double ratio = ContrastCheck::regionContrast(image, region);
                if (ratio < 4.5)
                    failures << QStringLiteral("%1 \"%2\": %3").arg(item->objectName(), item->property("text").toString()).arg(ratio, 0, 'f', 2);
            };
            for (QQuickItem *card : std::as_const(items)) {
                // on the control background, the category's name in the regular weight of its size
                if (card->property("color").value<QColor>().name() != QColor::fromRgbF(0.14f, 0.14f, 0.15f).name())
                    failures << QStringLiteral("a card filled %1").arg(card->property("color").value<QColor>().name());
                if (find(card, QStringLiteral("categoryLabel"))->property("font").value<QFont>().weight() != QFont::Normal)
                    failures << QStringLiteral("a category name not of the regular weight");
                measure(find(card, QStringLiteral("categoryLabel")));
                measure(find(card, QStringLiteral("contentText")));
            }
            measure(find(QStringLiteral("titleText")));
        }
        // Restored before the final check, which leaves the function when it fails.
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
        m_panel->setProperty("suggestions", before);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void russianLabelsInCapitals()
    {
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("ru"));
        // The cards on the panel change their labels without a new round. value(0) gives an empty
        // string when there is no card, so the wait goes on where at(0) would be out of range.
        QTRY_VERIFY(cards().value(0).startsWith(QStringLiteral("СПРАВКА: ")));
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
        QTRY_VERIFY(cards().value(0).startsWith(QStringLiteral("INFO: ")));
    }

    // A round that went without earlier meetings because the knowledge base's model was not there
    // says why under the cards, in the interface's language; a problem with the round itself takes
    // the place first.
    void retrievalNoticeSaysWhyEarlierMeetingsWereLeftOut_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("downloading, English")
            << "modelNotReady" << "en"
            << "Earlier meetings were not used: the knowledge base model is still being downloaded. They are used once it is ready.";
        QTest::newRow("unavailable, Russian")
            << "modelUnavailable" << "ru"
            << "Прошлые встречи не использованы: модель базы знаний не удалось загрузить. Причина указана на экране базы знаний.";
    }

    void retrievalNoticeSaysWhyEarlierMeetingsWereLeftOut()
    {
        QFETCH(QString, notice);
        QFETCH(QString, language);
        QFETCH(QString, shown);
        // The notice belongs under existing cards, so there must be some, and none of the previous
        // row's notice may be left.
        QVERIFY(!cards().isEmpty());
        QVERIFY(!find(QStringLiteral("retrievalNoticeText")));
        LanguageManager::shared().setCurrentLanguageCode(language);
        // The panel is given a key such as modelNotReady and not a sentence; the wording comes
        // from the interface's language.
        m_panel->setProperty("retrievalNotice", notice);
        QTRY_VERIFY(find(QStringLiteral("retrievalNoticeText")));
        QTRY_COMPARE(find(QStringLiteral("retrievalNoticeText"))->property("text").toString(), shown);
        QVERIFY(!cards().isEmpty());
        // The notice is still set while the problem is added, so its disappearance shows that the
        // problem takes precedence.
        m_panel->setProperty("roundProblem", QStringLiteral("failed"));
        QTRY_VERIFY(!find(QStringLiteral("retrievalNoticeText")));
        QVERIFY(find(QStringLiteral("roundProblemText")));
        // Both are emptied and the language is set back, since the next row and the next test
        // start on the same panel.
        m_panel->setProperty("roundProblem", QString());
        m_panel->setProperty("retrievalNotice", QString());
        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
        QTRY_VERIFY(!find(QStringLiteral("retrievalNoticeText")));
    }

    void clearedSessionBringsThePlaceholderBack()
    {
        QVERIFY(!cards().isEmpty());
        // Cleared through the generator, whose suggestionsChanged then pushes the empty list to
        // the panel, just as a finished round pushes its suggestions.
        m_generator->clear();
        QTRY_VERIFY(find(QStringLiteral("emptySuggestionsView")));
        QVERIFY(cards().isEmpty());
        // switched off, the content fades away and the header stays
        QVERIFY(click(find(QStringLiteral("enableSwitch"))));
        QTRY_VERIFY(!find(QStringLiteral("suggestionsContent")));
        QVERIFY(find(QStringLiteral("suggestionsHeader")));
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included below for its
// signals and slots to be known.
QTEST_MAIN(TstSuggestionsView)
#include "tst_suggestionsview.moc"
