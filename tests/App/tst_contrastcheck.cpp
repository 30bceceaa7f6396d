// The contrast measure the window tests apply to every screen: drawn text of known colours on
// known backgrounds, and which snapshot items it counts.
#include "ContrastCheck.h"

#include <QFont>
#include <QPainter>
#include <QtTest>

namespace {

// Builds one entry in the form ContrastCheck::measure() reads from a window snapshot: an enabled,
// regular 14 pixel text. Tests overwrite single keys to get other cases, so the defaults must
// describe an item that counts.
QJsonObject textItem(const QString &path, const QRect &rect, const QString &text)
{
    return QJsonObject{{QStringLiteral("path"), path},       {QStringLiteral("type"), QStringLiteral("QQuickText")},
                       {QStringLiteral("x"), rect.x()},      {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()}, {QStringLiteral("height"), rect.height()},
                       {QStringLiteral("enabled"), true},    {QStringLiteral("text"), text},
                       {QStringLiteral("fontPixels"), 14},   {QStringLiteral("bold"), false}};
}

// Fills the whole rectangle with the background before drawing, so the text is surrounded by one
// known colour. The size is set in pixels, not points, to make it independent of the screen's
// resolution and equal to the snapshot's "fontPixels".
void drawText(QImage &image, const QRect &rect, const QColor &background, const QColor &colour, int pixels = 14, bool bold = false)
{
    QPainter painter(&image);
    painter.fillRect(rect, background);
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Readable text"));
}

} // namespace

class TstContrastCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ratios()
    {
        // The largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21. Rounding absorbs floating
        // point error.
        QCOMPARE(qRound(ContrastCheck::contrast(Qt::white, Qt::black)), 21);
        // Equal colours give the lower end of the scale, exactly 1, and not 0.
        QCOMPARE(ContrastCheck::contrast(QColor(0x33, 0x33, 0x33), QColor(0x33, 0x33, 0x33)), 1.0);
        // the design system's secondary text on its background
        QVERIFY(ContrastCheck::contrast(QColor::fromRgbF(0.7f, 0.7f, 0.72f), QColor::fromRgbF(0.11f, 0.11f, 0.12f)) > 7.5);
    }

    void drawnText_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("passes");

        const QColor dark = QColor::fromRgbF(0.11f, 0.11f, 0.12f);
        QTest::newRow("white on dark") << dark << QColor(Qt::white) << 14 << false << true;
        QTest::newRow("dark grey on dark") << dark << QColor(0x50, 0x50, 0x52) << 14 << false << false;
        // The only light background, where the text is the darker side. The text is slightly off
        // white, about 1.1:1, so it differs from its background yet cannot be read.
        QTest::newRow("white on white") << QColor(Qt::white) << QColor(0xf4, 0xf4, 0xf4) << 14 << false << false;
        // This row and the next two use the same two colours, so only size and weight decide: too
        // weak at 14 pixels, enough at 26, and enough at 20 when bold.
        QTest::newRow("3.5:1 small") << dark << QColor(0x76, 0x76, 0x7a) << 14 << false << false;
        QTest::newRow("3.5:1 large") << dark << QColor(0x76, 0x76, 0x7a) << 26 << false << true;
        QTest::newRow("3.5:1 large bold") << dark << QColor(0x76, 0x76, 0x7a) << 20 << true << true;
    }

    void drawnText()
    {
        QFETCH(QColor, background);
        QFETCH(QColor, colour);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(bool, passes);
        QImage image(300, 100, QImage::Format_RGB32);
        // The area outside the item is black, a colour that belongs to neither the text nor its
        // background.
        image.fill(Qt::black);
        const QRect rect(10, 10, 280, 40);
        drawText(image, rect, background, colour, pixels, bold);
        QJsonObject item = textItem(QStringLiteral("label"), rect, QStringLiteral("Readable text"));
        // The snapshot must state the size and weight that were really drawn, since the required
        // ratio depends on them.
        item.insert(QStringLiteral("fontPixels"), pixels);
        item.insert(QStringLiteral("bold"), bold);
        const QList<ContrastCheck::Finding> findings = ContrastCheck::measure(image, QJsonArray{item});
        // One finding is expected whether the row passes or not, so a passing row cannot come from
        // an item that was never measured.
        QCOMPARE(findings.size(), 1);
        QCOMPARE(ContrastCheck::failures(findings).isEmpty(), passes);
    }

    // Symbols drawn from image files are measured against the surface around them, at 3:1: an
    // outline, and a filled symbol that covers most of its own box.
    void drawnIcons_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("passes");
        QTest::newRow("black outline") << QColor(Qt::black) << false << false;
        // A filled symbol covers most of its box, so the commonest colour inside is the symbol's
        // own; the surface has to be found around it. Black on this surface reaches only about
        // 1.5:1.
        QTest::newRow("black filled") << QColor(Qt::black) << true << false;
        QTest::newRow("secondary outline") << QColor::fromRgbF(0.7f, 0.7f, 0.72f) << false << true;
        QTest::newRow("secondary filled") << QColor::fromRgbF(0.7f, 0.7f, 0.72f) << true << true;
        QTest::newRow("2.5:1 filled") << QColor(0x5e, 0x5e, 0x62) << true << false;
    }

    void drawnIcons()
    {
        QFETCH(QColor, colour);
        QFETCH(bool, filled);
        QFETCH(bool, passes);
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(QColor::fromRgbF(0.17f, 0.17f, 0.18f));
        // Centred in the image, which leaves 40 pixels of plain surface on every side.
        const QRect rect(40, 40, 20, 20);
        {
            // The inner block ends the painter before the image is measured.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colour, 2));
            // A default QBrush paints nothing, which leaves only the outline.
            painter.setBrush(filled ? QBrush(colour) : QBrush());
            // The pen is 2 pixels wide and reaches 1 pixel to each side of its path, so the
            // ellipse is drawn 1 pixel further in to keep the stroke inside the item's box.
            painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
        }
        // An icon entry has no text or font keys; it carries its type and image name instead.
        const QJsonObject icon{{QStringLiteral("path"), QStringLiteral("check")}, {QStringLiteral("type"), QStringLiteral("QQuickIconImage")},
                               {QStringLiteral("x"), rect.x()}, {QStringLiteral("y"), rect.y()}, {QStringLiteral("width"), rect.width()},
                               {QStringLiteral("height"), rect.height()}, {QStringLiteral("enabled"), true},
                               {QStringLiteral("icon"), QStringLiteral("circle.svg")}};
        const QList<ContrastCheck::Finding> findings = ContrastCheck::measure(image, QJsonArray{icon});
        QCOMPARE(findings.size(), 1);
        // Symbols have one fixed limit, whatever their size.
        QCOMPARE(findings.first().required, 3.0);
        QVERIFY2(ContrastCheck::failures(findings).isEmpty() == passes, qPrintable(ContrastCheck::describe(findings)));
    }

    // Which items count: disabled ones and those scrolled partly out of view do not; while a popup
    // shows text only the popup's items count.
    void countedItems()
    {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::black);
        const QColor dark = QColor::fromRgbF(0.11f, 0.11f, 0.12f);
        // Three bands of text: the first and third are too dark to read, the middle one is white.
        // The unreadable ones belong to items that must be skipped, so counting either by mistake
        // changes the result.
        drawText(image, QRect(0, 0, 300, 40), dark, QColor(0x40, 0x40, 0x40));
        drawText(image, QRect(0, 50, 300, 40), dark, Qt::white);
        drawText(image, QRect(0, 100, 300, 40), dark, QColor(0x40, 0x40, 0x40));

        QJsonObject disabled = textItem(QStringLiteral("disabled"), QRect(0, 0, 300, 40), QStringLiteral("x"));
        disabled.insert(QStringLiteral("enabled"), false);
        QJsonObject clipped = textItem(QStringLiteral("clipped"), QRect(0, 100, 300, 40), QStringLiteral("x"));
        // The visible part as x, y, width and height: 20 of the item's 40 pixels, so half of it is
        // scrolled away.
        clipped.insert(QStringLiteral("shown"), QJsonArray{0, 100, 300, 20});
        const QJsonObject readable = textItem(QStringLiteral("readable"), QRect(0, 50, 300, 40), QStringLiteral("x"));
        QList<ContrastCheck::Finding> findings = ContrastCheck::measure(image, QJsonArray{disabled, clipped, readable});
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings.first().path, QStringLiteral("readable"));

        // the unreadable first line counts once it is enabled, and fails
        disabled.insert(QStringLiteral("enabled"), true);
        findings = ContrastCheck::measure(image, QJsonArray{disabled, readable});
        QCOMPARE(ContrastCheck::failures(findings).size(), 1);
        // A description begins with the item's path and its quoted text, so a failure can be
        // traced to its item.
        QVERIFY(ContrastCheck::describe(ContrastCheck::failures(findings)).startsWith(QStringLiteral("disabled \"x\"")));

        // a popup's text: the rest of the window is not measured
        QJsonObject popup = readable;
        popup.insert(QStringLiteral("path"), QStringLiteral("popup"));
        popup.insert(QStringLiteral("overlay"), true);
        // The popup item has the same place and colours as the readable one and differs only in
        // its path and the overlay mark. The first item is enabled by now and would fail if it
        // were measured, so the single finding shows that it was left out.
        findings = ContrastCheck::measure(image, QJsonArray{disabled, popup});
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings.first().path, QStringLiteral("popup"));
    }
};

// Drawing text with QPainter needs fonts, and these need a GUI application.
QTEST_MAIN(TstContrastCheck)
#include "tst_contrastcheck.moc"
