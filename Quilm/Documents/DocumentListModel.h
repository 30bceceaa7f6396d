#pragma once

#include "UserDocument.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QList>

/**
 * @brief The library's documents for a list view, newest first, over the repository's own list:
 * an import inserts one row, a save changes one, a deletion removes one, so the view keeps the
 * rows it made. The repository tells it each change as it makes it. GUI thread.
 */
class DocumentListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        /** @brief The document as a map (see UserDocument::toVariantMap()). */
        ModelDataRole = Qt::UserRole + 1,
        /** @brief The document's id. */
        IdRole,
    };

    /** @brief A model over @p documents, which outlives it. */
    explicit DocumentListModel(const QList<UserDocument> *documents, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(m_documents->size()); }

    // The repository's changes, around its own change of the list.
    void beginInsert(int row) { beginInsertRows(QModelIndex(), row, row); }
    void endInsert();
    void beginRemove(int row) { beginRemoveRows(QModelIndex(), row, row); }
    void endRemove();
    void changed(int row) { emit dataChanged(index(row), index(row)); }

signals:
    void countChanged();

private:
    const QList<UserDocument> *m_documents;
};
