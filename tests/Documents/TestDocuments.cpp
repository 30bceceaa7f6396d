/*
 * Writes files for document tests, above all PDFs with particular traits: plain pages, pages
 * without text, a password, deeply shared forms, repeated text or a large unused object.
 * writePdf() leaves the format to Qt, while the others build the PDF objects by hand. Most of
 * those pass a list to assemblePdf(), where the position in the list decides the object number, so
 * references inside the objects depend on the order. Each writer returns false when the file could
 * not be written.
 */
#include "TestDocuments.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>

namespace TestDocuments {

// An existing file is replaced. A short write counts as failure, and so does a path that cannot be
// opened.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writePdf(const QString &path, const QStringList &pageTexts)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the coordinates below are points on
    // the page.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    for (qsizetype i = 0; i < pageTexts.size(); ++i) {
        // The writer starts with a page already open; a break before the first text would leave an
        // empty page in front.
        if (i > 0)
            writer.newPage();
        // An empty text gives a page that has a drawing but no text to extract, unlike a blank
        // page.
        if (pageTexts.at(i).isEmpty())
            painter.drawRect(50, 50, 200, 100);
        else
            painter.drawText(QRect(50, 50, 480, 600), Qt::TextWordWrap, pageTexts.at(i));
    }
    return painter.end();
}

namespace {

// RC4: the key shuffles the table s, which then yields one byte per data byte to XOR with. The
// same call therefore encrypts and decrypts. The key must not be empty, because its size is used
// as a divisor.
QByteArray rc4(const QByteArray &key, const QByteArray &data)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The cast keeps key bytes above 127 from counting as negative where char is signed; the
        // mask wraps the index at 256.
        j = (j + s[i] + static_cast<unsigned char>(key.at(i % key.size()))) & 0xff;
        std::swap(s[i], s[j]);
    }
    QByteArray out(data.size(), '\0');
    for (int n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        out[n] = char(data.at(n) ^ s[(s[i] + s[j]) & 0xff]);
    }
    return out;
}

QByteArray padded(const QByteArray &password)
{
    static const QByteArray padding = QByteArray::fromHex(
        "28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
    // The PDF password rule wants exactly 32 bytes: a 6-byte password is followed by the first 26
    // bytes of the padding, and a longer one than 32 is cut.
    return (password + padding).left(32);
}

// Objects 1.. (1 the catalog) with their cross-reference table and a trailer holding @p trailerExtra.
QByteArray assemblePdf(const QList<QByteArray> &objects, const QByteArray &trailerExtra)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte where the object starts. The
        // header has 9 bytes, so object 1 is at offset 9.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table counts one entry more than there are objects, because entry 0 is the head of the
    // free list. Entries must be 20 bytes long, which is why the offsets are padded to 10 digits
    // and a space stands before the line break.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // The extra text follows the root reference directly, so it has to bring its own leading
    // space.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailerExtra + " >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

bool writeEncryptedPdf(const QString &path)
{
    // Standard security handler, revision 2 (40-bit RC4): enough for a reader to ask for a password.
    const QByteArray user = "secret", owner = "owner";
    const QByteArray fileId = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
    const qint32 permissions = -4;
    const QByteArray ownerKey = QCryptographicHash::hash(padded(owner), QCryptographicHash::Md5).left(5);
    // The order matters from here: the file key is hashed over this owner entry, the permissions
    // and the file ID, and the user entry is made with that key. A reader repeats the steps to
    // test a password.
    const QByteArray o = rc4(ownerKey, padded(user));
    QByteArray p(4, '\0');
    // The permissions go into the hash lowest byte first: -4 is FFFFFFFC, giving FC FF FF FF.
    for (int i = 0; i < 4; ++i)
        p[i] = char((quint32(permissions) >> (8 * i)) & 0xff);
    const QByteArray key = QCryptographicHash::hash(padded(user) + o + p + fileId, QCryptographicHash::Md5).left(5);
    const QByteArray u = rc4(key, padded(QByteArray()));

    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Filter /Standard /V 1 /R 2 /O <" + o.toHex() + "> /U <" + u.toHex() + "> /P " + QByteArray::number(permissions) + " >>",
    };
    // The encryption dictionary is the fifth object in the list, and the ID must be the same bytes
    // that went into the key.
    return writeFile(path, assemblePdf(objects, " /Encrypt 5 0 R /ID [<" + fileId.toHex() + "> <" + fileId.toHex() + ">]"));
}

// Each form but the last draws the next one twice, so the text is drawn 2 to the power of depth -
// 1 times while the file grows by one object per level. With depth 3, form 6 draws 7 twice, each
// of those draws 8 twice, and the line appears 4 times. depth must be at least 1, since the page
// refers to object 6.
bool writeNestedFormPdf(const QString &path, int depth)
{
    // 1 catalog, 2 pages, 3 the page, 4 its font, 5 the page's contents, 6.. the forms (6 first).
    auto stream = [](const QByteArray &dictionary, const QByteArray &content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> /XObject << /X 6 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream({}, "BT /F1 12 Tf 72 720 Td (Nested forms) Tj ET /X Do"),
    };
    for (int level = 0; level < depth; ++level) {
        const bool last = level == depth - 1;
        // The form at this level is object 6 + level, so the next one is 7 + level. The last names
        // no further form, which ends the chain.
        const QByteArray resources = last ? "/Resources << /Font << /F1 4 0 R >> >>"
                                          : "/Resources << /Font << /F1 4 0 R >> /XObject << /X " + QByteArray::number(7 + level) + " 0 R >> >>";
        const QByteArray content = last ? "BT /F1 10 Tf 72 700 Td (A line of text drawn once more for every path down the forms.) Tj ET"
                                        : "q /X Do Q q 1 0 0 1 1 1 cm /X Do Q";
        objects << stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources, content);
    }
    return writeFile(path, assemblePdf(objects, {}));
}

// Yields pages * draws * lines lines of text from a single stored copy: 10 pages, 5 draws and 20
// lines give 1000. The pages share one contents stream, which draws one form repeatedly.
bool writeRepeatedTextPdf(const QString &path, int pages, int draws, int lines)
{
    auto stream = [](const QByteArray &dictionary, const QByteArray &content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    };
    // 1 catalog, 2 pages, 3 font, 4 the shared contents, 5 the form, 6.. the pages.
    QByteArray form = "BT /F1 6 Tf";
    for (int line = 0; line < lines; ++line)
        form += " 1 0 0 1 4 " + QByteArray::number(4 + line * 7) + " Tm (Line " + QByteArray::number(line)
                + " of the form drawn on every page, again and again.) Tj";
    form += " ET";
    QByteArray contents;
    // Spreads the draws over 4 columns 150 points apart and 100 rows 7 points apart. Draw 5 lands
    // at 150, 7, and draw 400 is back at 0, 0 on top of the first.
    for (int draw = 0; draw < draws; ++draw)
        contents += "q 1 0 0 1 " + QByteArray::number(draw % 4 * 150) + ' ' + QByteArray::number(draw / 4 % 100 * 7) + " cm /X Do Q\n";
    QByteArray kids;
    for (int page = 0; page < pages; ++page)
        kids += QByteArray::number(6 + page) + " 0 R ";
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream({}, contents),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 150 " + QByteArray::number(8 + lines * 7)
                   + "] /Resources << /Font << /F1 3 0 R >> >>",
               form),
    };
    // Appended after the five fixed objects, so page 0 becomes object 6, as the kids list above
    // expects.
    for (int page = 0; page < pages; ++page)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 5 0 R >> >> /Contents 4 0 R >>";
    return writeFile(path, assemblePdf(objects, {}));
}

bool writePaddedPdf(const QString &path, const QString &text, qint64 paddingBytes)
{
    QByteArray escaped = text.toLatin1();
    // Backslashes are escaped first; otherwise those added for the parentheses would be doubled
    // and the string would end early.
    escaped.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (" + escaped + ") Tj ET";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    // Written as it goes: the padding (object 6, which nothing uses) never sits in memory whole.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    qint64 written = 0;
    QList<qint64> offsets;
    // Counts the bytes as they are written, since the offsets in the table come from this count
    // and not from a buffer.
    auto put = [&](const QByteArray &bytes) {
        if (file.write(bytes) != bytes.size())
            return false;
        written += bytes.size();
        return true;
    };
    bool ok = put("%PDF-1.4\n");
    for (qsizetype i = 0; i < objects.size() && ok; ++i) {
        offsets.append(written);
        ok = put(QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n");
    }
    offsets.append(written);
    ok = ok && put("6 0 obj\n<< /Length " + QByteArray::number(paddingBytes) + " >>\nstream\n");
    const QByteArray block(1 << 20, ' ');
    // Writes whole blocks of 1 MiB and then the rest: 2.5 MiB are two blocks and a half one. The
    // sum must equal the length declared above, and with no padding the loop writes nothing.
    for (qint64 left = paddingBytes; left > 0 && ok; left -= block.size())
        ok = put(left >= block.size() ? block : block.left(left));
    ok = ok && put("\nendstream\nendobj\n");
    const qint64 xref = written;
    // Seven entries: the free one and six objects. After a failed write the table may be
    // incomplete, but it is then not written and the result is false.
    QByteArray tail = "xref\n0 7\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        tail += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    tail += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return ok && put(tail);
}

} // namespace TestDocuments
