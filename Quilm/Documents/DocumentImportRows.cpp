/*
 * Backs a QML list with a row list in which each change is announced on its own. append(),
 * setProgress(), fail() and remove() edit m_rows and send the matching signals. The last three
 * find their row by key through rowOf() and do nothing when it is gone. An empty error text is
 * what marks a row as under way, and both setProgress() and remove() decide by it.
 */
#include "DocumentImportRows.h"

#include "DocumentError.h"

#include <QVariantMap>

DocumentImportRows::DocumentImportRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

QVariantMap DocumentImportRows::toMap(const Row &row)
{
    const DocumentError::FailureText text = DocumentError::failureText(row.error);
    return QVariantMap{{QStringLiteral("key"), row.key},
                       {QStringLiteral("name"), row.name},
                       {QStringLiteral("progress"), row.progress},
                       {QStringLiteral("error"), row.error},
                       {QStringLiteral("errorCode"), row.errorCode},
                       {QStringLiteral("reasonKey"), text.key},
                       {QStringLiteral("reasonArguments"), text.arguments},
                       {QStringLiteral("reasonArgumentKeys"), text.argumentKeys}};
}

int DocumentImportRows::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DocumentImportRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case ModelDataRole:
        return toMap(row);
    case KeyRole:
        return row.key;
    default:
        return {};
    }
}

QHash<int, QByteArray> DocumentImportRows::roleNames() const
{
    return {{ModelDataRole, "modelData"}, {KeyRole, "key"}};
}

int DocumentImportRows::rowOf(int key) const
{
    // Under way rows are the newest: look from the end.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i).key == key)
            return int(i);
    }
    return -1;
}

void DocumentImportRows::append(const Row &row)
{
    // First and last are both the size before the append: with 3 rows present, the new one is row
    // 3.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()));
    m_rows.append(row);
    endInsertRows();
    emit countChanged();
}

bool DocumentImportRows::setProgress(int key, double progress)
{
    const int row = rowOf(key);
    // A failed row keeps the progress it had reached, and an equal value sends no signal, so views
    // do no needless work.
    if (row < 0 || !m_rows.at(row).error.isEmpty() || m_rows.at(row).progress == progress)
        return false;
    m_rows[row].progress = progress;
    emit dataChanged(index(row), index(row), {ModelDataRole});
    return true;
}

void DocumentImportRows::fail(int key, const QString &error, const QString &errorCode)
{
    const int row = rowOf(key);
    if (row < 0)
        return;
    // The error must not be empty here, or the row would still count as under way.
    m_rows[row].error = error;
    m_rows[row].errorCode = errorCode;
    emit dataChanged(index(row), index(row), {ModelDataRole});
}

bool DocumentImportRows::remove(int key, bool failedOnly)
{
    const int row = rowOf(key);
    if (row < 0 || (failedOnly && m_rows.at(row).error.isEmpty()))
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
    return true;
}
