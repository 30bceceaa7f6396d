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

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace TestDocuments
