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

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace TestDocuments
