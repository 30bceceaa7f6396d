/*
 * Runs short Markdown snippets through MarkdownRenderer::toHtml and compares the result by
 * substring. Each data row carries its input, the fragments the HTML must contain and those it
 * must not, and the rendering test runs once per row. A separate test loads the HTML into a
 * QTextDocument, because correct markup is of no use if Qt's rich text subset ignores it.
 */
#include "MarkdownRenderer.h"

#include <QTest>
#include <QTextDocument>

// The analyses' Markdown as rich text: the GitHub extensions the model writes, and no raw HTML or
// script link getting through.
class TstMarkdownRenderer : public QObject
{
    Q_OBJECT

private slots:
    void rendering_data()
    {
        // The names and types here must match the QFETCH calls in rendering(), and each row
        // streams its values in this column order.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("heading, list, strong")
            << "## Key points\n\n- **You** asked\n- They answered"
            << QStringList{"<h2>Key points</h2>", "<li><span style=\"font-weight:600\">You</span> asked</li>"}
            << QStringList{"<strong>"};
        QTest::newRow("table")
            << "| Speaker | Share |\n|---|---:|\n| You | 60% |\n| They | 40% |"
            << QStringList{"<table border=\"1\"", "<th>Speaker</th>", "<td align=\"right\">60%</td>"} << QStringList{"|---"};
        // The source marker "[x]" is forbidden too, so a box character added beside the original
        // text would still fail.
        QTest::newRow("task list")
            << "- [x] Send the deck\n- [ ] Book the room"
            << QStringList{"☑ Send the deck", "☐ Book the room"} << QStringList{"<input", "[x]"};
        QTest::newRow("strikethrough") << "~~Friday~~ Monday" << QStringList{"<s>Friday</s> Monday"} << QStringList{"<del>", "~~"};
        QTest::newRow("raw html block")
            << "<script>alert(1)</script>\n\nText" << QStringList{"<p>Text</p>"} << QStringList{"<script", "alert(1)</"};
        // Only the leading text is required; what becomes of the word inside the b tags is left
        // open.
        QTest::newRow("raw inline html")
            << "Hi <img src=x onerror=alert(1)> <b>bold</b>" << QStringList{"Hi "} << QStringList{"<img", "onerror", "<b>"};
        // An image would be fetched as soon as the analysis is shown: its alt text links instead.
        QTest::newRow("remote image")
            << "Chart: ![the chart](http://127.0.0.1:9/pixel.png \"Q3\") done"
            << QStringList{"<a href=\"http://127.0.0.1:9/pixel.png\" title=\"Q3\">the chart</a>", " done"} << QStringList{"<img"};
        QTest::newRow("image without alt text")
            << "![](https://tracker.example/p.gif)" << QStringList{"<a href=\"https://tracker.example/p.gif\">https://tracker.example/p.gif</a>"}
            << QStringList{"<img"};
        // HTML anchors cannot nest, so the row asks for the alt text only and does not say which
        // address it links to.
        QTest::newRow("image inside a link") << "[![logo](http://a.example/l.png)](http://b.example)"
            << QStringList{"logo"} << QStringList{"<img"};
        QTest::newRow("reference image") << "![pixel][p]\n\n[p]: http://127.0.0.1:9/x.png" << QStringList{">pixel</a>"}
            << QStringList{"<img"};
        QTest::newRow("script link") << "[click](javascript:alert(1))" << QStringList{"click"} << QStringList{"javascript:"};
        // With an empty absent list the second loop in rendering() checks nothing for this row.
        QTest::newRow("autolink") << "See https://example.org now" << QStringList{"<a href=\"https://example.org\">"} << QStringList{};
        QTest::newRow("code keeps its text") << "`<del>` and\n\n```\n<b>x</b>\n```"
            << QStringList{"<code>&lt;del&gt;</code>", "&lt;b&gt;x&lt;/b&gt;"} << QStringList{"<b>x"};
    }

    void rendering()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString html = MarkdownRenderer::toHtml(markdown);
        // Required fragments must match exactly, while forbidden ones are matched without regard
        // to case, so "<IMG" would be caught by "<img".
        for (const QString &p : present)
            QVERIFY2(html.contains(p), qPrintable(p + QStringLiteral(" not in ") + html));
        for (const QString &a : absent)
            QVERIFY2(!html.contains(a, Qt::CaseInsensitive), qPrintable(a + QStringLiteral(" in ") + html));
    }

    // What Qt's rich text makes of it: the table is a table, the boxes and struck text survive.
    void qtRichTextShowsIt()
    {
        QTextDocument doc;
        doc.setHtml(MarkdownRenderer::toHtml(QStringLiteral("| A | B |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n\n~~old~~")));
        const QString plain = doc.toPlainText();
        QVERIFY2(plain.contains(QStringLiteral("☑ done")), qPrintable(plain));
        QVERIFY(doc.toHtml().contains(QStringLiteral("<table")));
        // The document writes its HTML from its own formats, so finding line-through shows that
        // the strike was understood on import.
        QVERIFY(doc.toHtml().contains(QStringLiteral("line-through")));
    }
};

// QTextDocument belongs to Qt GUI, so this test uses the main that can create a GUI application.
QTEST_MAIN(TstMarkdownRenderer)
#include "tst_markdownrenderer.moc"
