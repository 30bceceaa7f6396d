/*
 * Shows transcript texts in real QML items and reads the result back from the item tree. One test
 * feeds texts to a StreamingTranscriptionManager, whose model drives a TranscriptionView, and
 * compares the visible rows after merging, a language switch, scrolling and clearing. The other
 * two create a single TranscriptionRow without a session and check how it appears with and without
 * animation. Settings and language managers are published as shared objects before the first test
 * and withdrawn after the last. Screen state settles in the event loop, so most checks of it poll
 * instead of reading once.
 */
#include "FakeRecognizer.h"
#include "LanguageManager.h"
#include "SettingsManager.h"
#include "StreamingTranscriptionManager.h"
#include "TranscriberPool.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Walks the visual tree depth first and appends to out, so callers pass an empty list. Hidden or
// matching items do not end the descent.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name && child->isVisible())
            out << child;
        collect(child, name, out);
    }
}

// Rows top to bottom, read off what is on screen: "You: text" per bubble.
QStringList shownRows(QQuickItem *root)
{
    QList<QQuickItem *> labels, texts;
    collect(root, QStringLiteral("speakerLabel"), labels);
    collect(root, QStringLiteral("bubbleText"), texts);
    // Labels and texts sit in different parents, so their own y values cannot be compared. Mapping
    // to the root gives one scale, and sorting by it makes the result independent of the order in
    // which the view holds its children.
    auto byY = [root](QQuickItem *a, QQuickItem *b) { return a->mapToItem(root, {}).y() < b->mapToItem(root, {}).y(); };
    std::sort(labels.begin(), labels.end(), byY);
    std::sort(texts.begin(), texts.end(), byY);
    QStringList rows;
    // Labels and texts are paired by position. While rows are still being built the two lists may
    // differ in length, so the shorter one sets the limit and a polling caller simply looks again.
    for (int i = 0; i < std::min(labels.size(), texts.size()); ++i)
        rows << labels[i]->property("text").toString() + u' ' + texts[i]->property("text").toString();
    return rows;
}

// A fixed UTC start keeps the gaps between texts exact and the same on every run.
const QDateTime viewStart = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);

} // namespace

// The live transcript views offscreen over the real session's merge.
class TestTranscriptionView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    // Declared after the settings it was built with, so it is destroyed before them.
    std::unique_ptr<LanguageManager> m_language;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath("settings.json"));
        // The shared pointer is taken from a unique_ptr that keeps ownership. The settings are
        // published before the language manager is built.
        SettingsManager::setShared(m_settings.get());
        m_language = std::make_unique<LanguageManager>(m_settings.get());
        LanguageManager::setShared(m_language.get());
    }
    void cleanupTestCase()
    {
        // Withdrawn in reverse order while both objects still exist. They die later with the test
        // object, and the shared pointers would otherwise dangle.
        LanguageManager::setShared(nullptr);
        SettingsManager::setShared(nullptr);
    }

    void bubblesAppearMergeAndScroll()
    {
        // Recognition is not needed, as the texts are handed straight to the session. The factory
        // therefore answers every request with an error.
        TranscriberPool pool([](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            return RecognizerError{QStringLiteral("unused")};
        });
        StreamingTranscriptionManager session(pool, nullptr);
        // Watches the model for the rest of the test and turns inconsistent row signals or indexes
        // into test failures.
        QAbstractItemModelTester tester(session.transcriptionModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        QQuickView view;
        m_language->attachEngine(view.engine());
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource.
        view.setInitialProperties({{"transcriptions", QVariant::fromValue(session.transcriptionModel())}});
        view.setSource(QUrl(QStringLiteral("qrc:/Quilm/Transcription/TranscriptionView.qml")));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
        // The root item takes the window's size. A height of 240 is too small for the many bubbles
        // added below, which makes scrolling necessary.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(500, 240);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QQuickItem *root = view.rootObject();

        session.handleTranscription("Good morning everyone", AudioSource::Microphone, viewStart, viewStart.addSecs(2));
        session.handleTranscription("Morning, we can hear you", AudioSource::Speaker, viewStart.addSecs(3), viewStart.addSecs(5));
        QTRY_COMPARE(shownRows(root), (QStringList{"You: Good morning everyone", "They: Morning, we can hear you"}));

        // the other side goes on: its bubble grows instead of a new one appearing
        session.handleTranscription("and the agenda is short", AudioSource::Speaker, viewStart.addSecs(5), viewStart.addSecs(7));
        QTRY_COMPARE(shownRows(root), (QStringList{"You: Good morning everyone",
                                                   "They: Morning, we can hear you and the agenda is short"}));

        // The switch relabels the existing bubble without reloading the view, and the spoken text
        // stays as it was.
        m_language->setCurrentLanguageCode(QStringLiteral("ru"));
        QTRY_COMPARE(shownRows(root).first(), QStringLiteral("Вы: Good morning everyone"));
        m_language->setCurrentLanguageCode(QStringLiteral("en"));

        // many bubbles: the view follows the newest one
        for (int i = 0; i < 12; ++i) {
            // Sources alternate and each text starts 10 s after the one before, so the loop adds
            // separate turns instead of growing one bubble.
            const AudioSource s = i % 2 ? AudioSource::Microphone : AudioSource::Speaker;
            const QDateTime at = viewStart.addSecs(20 + 10 * i);
            session.handleTranscription(QString(QChar(u'a' + i)).repeated(5) + " was said here", s, at, at.addSecs(2));
        }
        QTRY_VERIFY2(root->property("atYEnd").toBool(),
                     qPrintable(QStringLiteral("contentY %1 contentHeight %2 height %3 originY %4")
                                    .arg(root->property("contentY").toDouble())
                                    .arg(root->property("contentHeight").toDouble())
                                    .arg(root->height())
                                    .arg(root->property("originY").toDouble())));
        // The last pass has i = 11, and 'a' + 11 is 'l'. The text enters as "lllll was said here"
        // and is shown with a capital letter.
        QTRY_VERIFY(shownRows(root).last().endsWith(QStringLiteral("Lllll was said here")));

        // a replaced bubble of the same length still changes the content hash
        const QString before = session.transcriptionModel()->contentHash();
        session.clearSession();
        QTRY_VERIFY(shownRows(root).isEmpty());
        QVERIFY(session.transcriptionModel()->contentHash() != before);
    }

    // A live row's new text fades out and back in over 0.2 s each way, its first appearance over 0.3 s.
    void liveRowFadesANewText()
    {
        // Declared before the component and the row, so the engine outlives both.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quilm/Transcription/TranscriptionRow.qml")));
        std::unique_ptr<QObject> row(component.createWithInitialProperties(
            {{"text", "Live words"}, {"isMicrophone", true}, {"timestamp", viewStart}, {"animated", true}}));
        QVERIFY2(row, qPrintable(component.errorString()));
        auto *text = row->findChild<QQuickItem *>(QStringLiteral("bubbleText"));
        QVERIFY(text);
        // the length of the animation the text's opacity changes with
        const auto fadeLength = [text] {
            // Looks for the Behavior among the text's child objects. Without one the result is -1,
            // which matches neither expected duration.
            for (QObject *child : text->children())
                if (child->inherits("QQuickBehavior"))
                    if (auto *animation = child->property("animation").value<QObject *>())
                        return animation->property("duration").toInt();
            return -1;
        };
        QTRY_COMPARE(text->opacity(), 1.0);
        QCOMPARE(fadeLength(), 300);
        row->setProperty("text", "Live words, and more");
        // Read without waiting: the row's own isVisible property must already be false when
        // setProperty returns. It comes back later, hence the polling below.
        QCOMPARE(row->property("isVisible").toBool(), false);
        QCOMPARE(fadeLength(), 200);
        QTRY_COMPARE(row->property("isVisible").toBool(), true);
        QTRY_COMPARE(text->opacity(), 1.0);
    }

    void savedRowsShowAtOnce()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quilm/Transcription/TranscriptionRow.qml")));
        std::unique_ptr<QObject> row(component.createWithInitialProperties(
            {{"text", "Saved words"}, {"isMicrophone", false}, {"timestamp", viewStart}, {"animated", false}}));
        QVERIFY2(row, qPrintable(component.errorString()));
        // Checked before any event loop runs, so a row that needed a timer or animation to appear
        // would fail here.
        QCOMPARE(row->property("isVisible").toBool(), true);
        row->setProperty("text", "Changed words");
        QCOMPARE(row->property("isVisible").toBool(), true); // no re-appear without animation
    }
};

// QQuickView needs a GUI application, which this main sets up.
QTEST_MAIN(TestTranscriptionView)
#include "tst_transcriptionview.moc"
