#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QString>
#include <QVariantMap>

/**
 * @brief The library's imports under way or failed, oldest first, one row each: a row is added when
 * the file is taken in, its progress changes in place, a finished import's row goes and a failed
 * one stays, with its reason, until it is dismissed. Views follow it row by row, so an import of
 * a thousand files never rebuilds the whole list. GUI thread.
 */
class DocumentImportRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row
    {
        int key = 0;
        /** @brief The file's name. */
        QString name;
        /** @brief 0 to 1. */
        double progress = 0;
        /** @brief Empty while under way: the reason it failed. */
        QString error;
        QString errorCode;
    };

    enum Roles {
        /** @brief The whole row as a map (toMap()). */
        ModelDataRole = Qt::UserRole + 1,
        /** @brief The row's key. */
        KeyRole,
    };

    explicit DocumentImportRows(QObject *parent = nullptr);

    /**
     * @brief A row as a map: key, name, progress, error, errorCode, and how a window says the
     * error (DocumentError::failureText()): reasonKey (the string table's key of its text; empty:
     * show error as it is), reasonArguments (the texts for its "%1" and "%2") and
     * reasonArgumentKeys (for each, the key of its text, or empty: shown as it is).
     */
    [[nodiscard]] static QVariantMap toMap(const Row &row);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

    void append(const Row &row);
    /** @brief Sets the progress of the row under way with @p key; false when nothing changed. */
    bool setProgress(int key, double progress);
    /** @brief The row with @p key shows it failed. */
    void fail(int key, const QString &error, const QString &errorCode);
    /** @brief Removes the row with @p key; with @p failedOnly, only when it failed. */
    bool remove(int key, bool failedOnly = false);

signals:
    void countChanged();

private:
    [[nodiscard]] int rowOf(int key) const;

    QList<Row> m_rows;
};
