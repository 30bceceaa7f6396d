/*
 * Checks the meeting-type classifier in three stages: rules on title and attendee count that never
 * reach the model, answers parsed from the model, and a fallback when the model is absent or
 * fails. A scripted model takes the place of the real one, returns a fixed answer and records each
 * request, so the tests can tell which stage produced a result. Most tests are data-driven: a
 * _data slot fills the rows and the slot of the same name runs once per row. The last test
 * compares the text of the user prompt directly.
 */
#include "MeetingTypeClassifier.h"

#include <QTest>


/** The value of a data column inside an expression (QFETCH only declares a variable). */
#define FETCHED(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

namespace {

/** A language model that answers with a fixed text (or fails) and remembers what it was asked. */
class ScriptedModel : public MeetingTypeLanguageModel
{
public:
    // Empty by default, which makes every request fail with an Unavailable error; set it to make
    // the model answer.
    std::optional<QString> answer;
    int calls = 0;
    QString lastSystemPrompt;
    QString lastUserPrompt;
    int lastMaxChars = 0;

    // Returns a future that is already finished, so the model's part needs no event loop.
    QFuture<Result<QString>> generateChat(const QString &systemPrompt, const QString &userPrompt, int maxChars) override
    {
        ++calls;
        lastSystemPrompt = systemPrompt;
        lastUserPrompt = userPrompt;
        lastMaxChars = maxChars;
        if (!answer)
            return QtFuture::makeReadyFuture(Result<QString>(Error {Error::Kind::Unavailable, QStringLiteral("noModel"), QStringLiteral("no model")}));
        return QtFuture::makeReadyFuture(Result<QString>(*answer));
    }
};

// Blocks until the classification is ready and passes false as the last argument; without notes it
// hands over an empty optional.
MeetingClassification classify(MeetingTypeClassifier &classifier, const QString &title, int attendees,
                               const std::optional<QString> &notes = std::nullopt)
{
    QFuture<MeetingClassification> future = classifier.classify(title, notes, attendees, false);
    future.waitForFinished();
    return future.result();
}

} // namespace

/** The meeting-type classifier: quick rules, the model's answer, and the fallback without a model. */
class TestMeetingTypeClassifier : public QObject
{
    Q_OBJECT

private slots:
    void quickRulesAnswerWithoutTheModel_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("attendees");
        QTest::addColumn<QString>("type");
        // The column is float, so the rows need the f suffix: a plain 0.95 is a double and would
        // not match the column type.
        QTest::addColumn<float>("confidence");
        QTest::newRow("standup") << "Daily Standup" << 5 << "standup" << 0.95f;
        QTest::newRow("cyrillic interview") << "Собеседование: iOS" << 3 << "interview" << 0.95f;
        // Matches both the hiring and the daily wording, which pins the order of the rules:
        // interview wins over standup.
        QTest::newRow("hiring before daily") << "Hiring daily sync" << 3 << "interview" << 0.95f;
        // Three attendees, so the two-person rule cannot be what yields oneOnOne here.
        QTest::newRow("1:1") << "1:1 with Ann" << 3 << "oneOnOne" << 0.95f;
        QTest::newRow("demo for") << "Demo for Acme" << 5 << "sales" << 0.9f;
        QTest::newRow("webinar") << "Spring WEBINAR" << 30 << "presentation" << 0.9f;
        QTest::newRow("two attendees") << "Catch-up" << 2 << "oneOnOne" << 0.7f;
    }

    void quickRulesAnswerWithoutTheModel()
    {
        ScriptedModel model;
        // No row expects brainstorm, so an answer taken from the model would show up as a wrong
        // type.
        model.answer = QStringLiteral("brainstorm");
        MeetingTypeClassifier classifier(&model);
        const MeetingClassification result = classify(classifier, FETCHED(QString, title), FETCHED(int, attendees));
        QCOMPARE(MeetingTypes::rawValue(result.type), FETCHED(QString, type));
        QCOMPARE(result.confidence, FETCHED(float, confidence));
        QCOMPARE(model.calls, 0);
    }

    void modelAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("type");
        QTest::addColumn<float>("confidence");
        QTest::newRow("raw value") << "brainstorm" << "brainstorm" << 0.85f;
        QTest::newRow("camel case through alias") << "oneOnOne" << "oneOnOne" << 0.85f;
        QTest::newRow("capitalised") << "OneOnOne" << "oneOnOne" << 0.85f;
        QTest::newRow("type prefix") << "type: oneonone" << "oneOnOne" << 0.85f;
        QTest::newRow("teamMeeting via team") << "teamMeeting" << "teamMeeting" << 0.85f;
        QTest::newRow("clientCall via client") << "clientCall" << "clientCall" << 0.85f;
        // Surrounding blank lines, the arrow and the trailing space must all be dropped before the
        // lookup.
        QTest::newRow("arrow and blank lines") << "\n→ sales \n" << "sales" << 0.85f;
        // A type name inside a sentence is not searched for; the whole answer has to name the
        // type.
        QTest::newRow("sentence is no type") << "The type is sales" << "unknown" << 0.3f;
        QTest::newRow("unknown") << "unknown" << "unknown" << 0.3f;
    }

    void modelAnswers()
    {
        ScriptedModel model;
        model.answer = FETCHED(QString, answer);
        MeetingTypeClassifier classifier(&model);
        // Neither this title nor six attendees triggers a quick rule, so the model gets asked
        // exactly once.
        const MeetingClassification result = classify(classifier, QStringLiteral("Q3 planning"), 6);
        QCOMPARE(model.calls, 1);
        QCOMPARE(model.lastMaxChars, 50);
        // Splitting keeps empty parts, so 45 counts blank lines too and means 44 newlines in the
        // prompt.
        QCOMPARE(model.lastSystemPrompt.split(QLatin1Char('\n')).size(), 45);
        QVERIFY(model.lastSystemPrompt.endsWith(QStringLiteral("(e.g., \"interview\", \"sales\", \"standup\").")));
        QCOMPARE(MeetingTypes::rawValue(result.type), FETCHED(QString, type));
        QCOMPARE(result.confidence, FETCHED(float, confidence));
    }

    void fallbackWithoutModel_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("attendees");
        QTest::addColumn<QString>("type");
        QTest::addColumn<float>("confidence");
        QTest::newRow("sales") << "Sales demo" << 3 << "sales" << 0.6f;
        QTest::newRow("team sync") << "Weekly team sync" << 3 << "teamMeeting" << 0.5f;
        QTest::newRow("nothing") << "Catch-up" << 3 << "unknown" << 0.1f;
        // One attendee more than the row above moves the result from unknown at 0.1 to teamMeeting
        // at 0.3.
        QTest::newRow("crowd") << "Catch-up" << 4 << "teamMeeting" << 0.3f;
        QTest::newRow("two people win first") << "Catch-up" << 2 << "oneOnOne" << 0.7f;
    }

    void fallbackWithoutModel()
    {
        // A missing model and a failing one must lead to the same result, so each row runs through
        // both.
        for (bool modelFails : {false, true}) {
            ScriptedModel failing; // answers with an error
            MeetingTypeClassifier classifier(modelFails ? &failing : nullptr);
            const MeetingClassification result = classify(classifier, FETCHED(QString, title), FETCHED(int, attendees));
            QCOMPARE(MeetingTypes::rawValue(result.type), FETCHED(QString, type));
            QCOMPARE(result.confidence, FETCHED(float, confidence));
        }
    }

    void userPrompt()
    {
        // Notes of 200 characters appear in the prompt as their first 150, with no ellipsis added.
        const QString longNotes(200, QLatin1Char('n'));
        QCOMPARE(MeetingTypePrompts::buildUserPrompt(QStringLiteral("Review"), longNotes, 3, true),
                 QStringLiteral("Event: \"Review\"\nNotes: ") + QString(150, QLatin1Char('n'))
                     + QStringLiteral("\nAttendees: 3\nHas external participants: yes\n\nClassify this event:"));
        // Null notes, zero attendees and no external participants each leave out their whole line
        // instead of printing an empty value.
        QCOMPARE(MeetingTypePrompts::buildUserPrompt(QStringLiteral("Review"), QString(), 0, false),
                 QStringLiteral("Event: \"Review\"\n\nClassify this event:"));
    }
};

QTEST_GUILESS_MAIN(TestMeetingTypeClassifier)
#include "tst_meetingtypeclassifier.moc"
