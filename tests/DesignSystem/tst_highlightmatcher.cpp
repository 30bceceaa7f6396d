/*
 * Checks that HighlightMatcher finds a term in a text regardless of case and Unicode composition,
 * and that its ranges fit the original text. A fixed table pins down individual cases, and a
 * seeded random test then checks general rules on texts that are awkward to fold. Both lean on the
 * helpers below, which turn ranges into strings, fold text for comparison and test character
 * boundaries. The last two tests cover the forms built for display, segments and rich text.
 */
#include "HighlightMatcher.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QtTest>

namespace {

// "start+length,start+length": short to write in a table and readable when a comparison fails.
QString describe(const QList<HighlightRange> &ranges)
{
    // No ranges give an empty string, which is what the table's rows without a hit expect.
    QStringList parts;
    for (const HighlightRange &r : ranges)
        parts << QStringLiteral("%1+%2").arg(r.start).arg(r.length);
    return parts.join(QLatin1Char(','));
}

// A key for comparison only: lower case first, then canonical decomposition, so "É" and "e" +
// U+0301 come out equal. The result can be longer than its input, so offsets into it do not apply
// to the original.
QString folded(const QString &s)
{
    return s.toLower().normalized(QString::NormalizationForm_D);
}

// A boundary here lies between whole graphemes, so a position between a letter and its combining
// mark fails. setPosition() clamps a position outside the text, so callers must check the range
// first.
bool isCharacterBoundary(const QString &text, qsizetype position)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

} // namespace

class TestHighlightMatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Qt Test runs ranges() once for each row here. Starts and lengths count UTF-16 units of the
    // original text, not of the term or of a folded copy.
    void ranges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty term") << "Meeting notes" << "" << "";
        QTest::newRow("empty text") << "" << "notes" << "";
        QTest::newRow("absent term") << "Meeting notes" << "budget" << "";
        QTest::newRow("term longer than text") << "ab" << "abc" << "";
        QTest::newRow("capitals in term") << "Notes and more notes" << "NOTES" << "0+5,15+5";
        QTest::newRow("capitals in text") << "NOTES" << "notes" << "0+5";
        // The hit at 0 uses up units 0 and 1, so the overlapping one at 1 is not reported.
        QTest::newRow("earlier match wins") << "aaa" << "aa" << "0+2";
        QTest::newRow("adjacent matches") << "aaaa" << "aa" << "0+2,2+2";
        QTest::newRow("across lines") << "one\nTwo two" << "TWO" << "4+3,8+3";
        QTest::newRow("cyrillic") << "Встреча и ВСТРЕЧА" << "встреча" << "0+7,10+7";
        // "İ" lower-cases to "i" + U+0307: the lower-cased text is longer than the original, so
        // offsets taken from it would land later than the hit, or past the end of the text.
        QTest::newRow("dotted I before a hit") << "İİİ ab" << "ab" << "4+2";
        QTest::newRow("hit at the end after dotted I") << "İzmir" << "ZMIR" << "1+4";
        QTest::newRow("dotted I as the term") << "xİyİ" << "İ" << "1+1,3+1";
        QTest::newRow("dotted I by its lower case") << "İSTANBUL" << "i\u0307stanbul" << "0+8";
        // "İ" folds to "i" + U+0307, a single character, so a bare "i" would match only part of
        // it.
        QTest::newRow("plain i is not dotted I") << "İ" << "i" << "";
        QTest::newRow("capital sharp s") << "STRAẞE" << "straße" << "0+6";
        QTest::newRow("sharp s before a hit") << "ßẞ x" << "X" << "3+1";
        QTest::newRow("kelvin sign") << "300\u212A" << "k" << "3+1";
        // The term has five units but the hit has four, because the length is that of the text's
        // own spelling.
        QTest::newRow("decomposed term, precomposed text") << "Café crème" << "cafe\u0301" << "0+4";
        QTest::newRow("precomposed term, decomposed text") << "Cafe\u0301 au lait" << "CAFÉ" << "0+5";
        QTest::newRow("no hit inside a decomposed letter") << "cafe\u0301" << "cafe" << "";
        // Each emoji is two surrogate pairs, four units; with the four of " ok " between them, the
        // second starts at 8.
        QTest::newRow("emoji with skin tone") << "👍🏽 ok 👍🏽" << "👍🏽" << "0+4,8+4";
        QTest::newRow("no hit inside an emoji sequence") << "👍🏽" << "👍" << "";
    }

    void ranges()
    {
        QFETCH(QString, text);
        QFETCH(QString, term);
        QFETCH(QString, expected);
        QCOMPARE(describe(HighlightMatcher::ranges(text, term)), expected);
    }

    // Random mixes of letters whose case mapping changes length, combining marks and surrogate
    // pairs: every range must lie inside the text on character boundaries, in order, and cover
    // exactly an occurrence of the term; a term cut from the text must be found.
    void rangesStayInsideText()
    {
        const QStringList alphabet = {"a", "A", "İ", "i", "\u0307", "ß", "ẞ", "S", "e", "\u0301", "é",
                                      "👍", "🏽", " ", "\u212A", "k", "Σ", "ς"};
        // The fixed seed repeats the same texts and terms on each run, so a failure can be
        // reproduced.
        QRandomGenerator random(20261214);
        for (int round = 0; round < 2000; ++round) {
            QString text;
            // The upper bound is exclusive: 1 to 15 letters, never an empty text, so there are at
            // least two boundaries to cut between.
            const int length = random.bounded(1, 16);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(random.bounded(int(alphabet.size())));

            QList<qsizetype> boundaries;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            for (qsizetype p = 0; p != -1; p = finder.toNextBoundary())
                boundaries << p;
            // The last boundary is left out here, and the end is drawn from those after the start,
            // so the term is never empty. With boundaries 0, 1, 3, a start of 1 leaves only 3 as
            // the end.
            const qsizetype from = boundaries.at(random.bounded(int(boundaries.size()) - 1));
            const qsizetype to = boundaries.at(random.bounded(int(boundaries.indexOf(from)) + 1, int(boundaries.size())));
            QString term = text.mid(from, to - from);
            // Upper-casing is not always undone by lower-casing ("ς" comes back as "σ").
            if (random.bounded(2) && folded(term.toUpper()) == folded(term))
                term = term.toUpper();

            const QList<HighlightRange> found = HighlightMatcher::ranges(text, term);
            const auto context = qPrintable(QStringLiteral("text \"%1\" term \"%2\"").arg(text, term));
            QVERIFY2(!found.isEmpty(), context);
            qsizetype previousEnd = 0;
            for (const HighlightRange &r : found) {
                // A start equal to the previous end is allowed, since hits may touch but not
                // overlap. This check comes before the boundary check, which would clamp a
                // position past the end.
                QVERIFY2(r.length > 0 && r.start >= previousEnd && r.start + r.length <= text.size(), context);
                QVERIFY2(isCharacterBoundary(text, r.start) && isCharacterBoundary(text, r.start + r.length), context);
                // Both sides are folded because the hit may differ from the term in case,
                // composition and length.
                QVERIFY2(folded(text.mid(r.start, r.length)) == folded(term), context);
                previousEnd = r.start + r.length;
            }
        }
    }

    void segmentsRebuildText()
    {
        const QString text = QStringLiteral("İİ notes, NOTES");
        const QVariantList segments = HighlightMatcher::segments(text, QStringLiteral("Notes"));
        QStringList pieces;
        QList<bool> marks;
        for (const QVariant &v : segments) {
            pieces << v.toMap().value("text").toString();
            marks << v.toMap().value("marked").toBool();
        }
        QCOMPARE(pieces, QStringList({"İİ ", "notes", ", ", "NOTES"}));
        QCOMPARE(marks, QList<bool>({false, true, false, true}));
        // An empty term still yields the whole text as one segment, while an empty text yields
        // none.
        QCOMPARE(HighlightMatcher::segments(text, QString()).size(), 1);
        QVERIFY(HighlightMatcher::segments(QString(), QStringLiteral("x")).isEmpty());
    }

    // The text is markup-free however it is written: a title with angle brackets stays text.
    void richTextEscapesTheText()
    {
        const QString html = HighlightMatcher::richText(QStringLiteral("<b>R&D</b>\nr&d"), QStringLiteral("r&d"),
                                                        QColor(255, 214, 10, 128));
        QVERIFY(!html.contains(QLatin1String("<b>")));
        // The colour is written alpha first: 128, 255, 214, 10 become 80, ff, d6, 0a.
        QCOMPARE(html.count(QLatin1String("<span style=\"background-color:#80ffd60a\">")), 2);
        // The term "r&d" has to match the raw text: once escaped, the text reads "R&amp;D" and no
        // longer contains it. The line break becomes a br element.
        QVERIFY(html.contains(QLatin1String("&lt;b&gt;<span style=\"background-color:#80ffd60a\">R&amp;D</span>&lt;/b&gt;<br/>")));
        // the marked letters in their own colour when one is given
        QCOMPARE(HighlightMatcher::richText(QStringLiteral("a b"), QStringLiteral("b"), QColor(255, 214, 10, 128), QColor(Qt::black)),
                 QStringLiteral("<span style=\"white-space:pre-wrap\">a <span style=\"background-color:#80ffd60a;color:#ff000000\">b</span></span>"));
    }
};

QTEST_GUILESS_MAIN(TestHighlightMatcher)
#include "tst_highlightmatcher.moc"
