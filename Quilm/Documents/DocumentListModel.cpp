/*
 * Serves the repository's own list to QML without copying it. Reads go straight through
 * m_documents, so the list may gain or lose a row only between the matching begin and end calls.
 */
#include "DocumentListModel.h"

DocumentListModel::DocumentListModel(const QList<UserDocument> *documents, QObject *parent)
    : QAbstractListModel(parent)
    , m_documents(documents)
{
}

int DocumentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_documents->size());
}

QVariant DocumentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_documents->size())
        return {};
    const UserDocument &document = m_documents->at(index.row());
    switch (role) {
    case ModelDataRole: return document.toVariantMap();
    case IdRole: return document.id;
    default: return {};
    }
}

QHash<int, QByteArray> DocumentListModel::roleNames() const
{
    return {{ModelDataRole, "modelData"}, {IdRole, "docId"}};
}

void DocumentListModel::endInsert()
{
    // The rows are closed first, so whoever hears countChanged() finds the model consistent.
    endInsertRows();
    emit countChanged();
}

void DocumentListModel::endRemove()
{
    endRemoveRows();
    emit countChanged();
}
