#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/** Real files of each kind for the document tests, written by the tests themselves. */
namespace TestDocuments {

/** @brief A PDF with one page per entry; an empty entry is a page with a drawing but no text. */
bool writePdf(const QString &path, const QStringList &pageTexts);

/** @brief A PDF whose standard security handler needs a user password ("secret") to open. */
bool writeEncryptedPdf(const QString &path);

/**
 * @brief A PDF of a few kilobytes whose one page draws a form object that draws the next one twice,
 * @p depth deep, the last one a line of text: 2^depth lines for a text extractor to go through.
 */
bool writeNestedFormPdf(const QString &path, int depth);

/**
 * @brief A PDF of @p pages pages that all share one content stream, which draws one form object
 * @p draws times at as many places; the form holds @p lines lines of text. A small file whose text
 * is pages * draws * lines lines (about 60 characters each).
 */
bool writeRepeatedTextPdf(const QString &path, int pages, int draws, int lines);

/**
 * @brief A PDF whose one page carries @p paddingBytes of an unused stream before its text: a large
 * file that copies slowly and reads fast.
 */
bool writePaddedPdf(const QString &path, const QString &text, qint64 paddingBytes);

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace TestDocuments
