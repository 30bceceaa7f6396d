/*
 * Makes record ids from a start time and random text, and tests whether a string has that form.
 */
#include "RecordId.h"

#include <QRegularExpression>
#include <QUuid>

namespace RecordId {

QString generate(const QDateTime &start)
{
    const qint64 seconds = start.toSecsSinceEpoch();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The random part keeps apart recordings begun in the same second.
    return QStringLiteral("rec_%1_%2").arg(seconds).arg(uuid.left(8));
}

bool isValid(const QString &id)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("rec_[0-9]{1,19}_[0-9A-Za-z]{8}")));
    return form.match(id).hasMatch();
}

} // namespace RecordId
