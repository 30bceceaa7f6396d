#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class DictationRepository;

/**
 * @brief The selection and actions of the dictation history tab: one set of selected ids shared
 * by every means of selection, copies in list order, one store call per confirmed delete.
 */
class DictationsTabViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The selected ids, in list order. */
    Q_PROPERTY(QStringList selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    /** @brief The delete confirmation is shown. */
    Q_PROPERTY(bool showDeleteConfirm READ showDeleteConfirm WRITE setShowDeleteConfirm NOTIFY showDeleteConfirmChanged)
    /** @brief Why the last delete failed (the dictations stay); empty after one that worked. */
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY deleteErrorChanged)

public:
    /** @brief Works on the shared store. */
    explicit DictationsTabViewModel(QObject *parent = nullptr);
    DictationsTabViewModel(DictationRepository *repository, QObject *parent = nullptr);

    [[nodiscard]] QStringList selection() const;
    [[nodiscard]] int selectedCount() const { return int(m_selection.size()); }
    [[nodiscard]] bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    [[nodiscard]] QString deleteError() const { return m_deleteError; }
    void setShowDeleteConfirm(bool show);

    Q_INVOKABLE bool isSelected(const QString &id) const { return m_selection.contains(id); }
    Q_INVOKABLE void toggleSelection(const QString &id);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    /** @brief The list's own selection (click, Ctrl-click, Shift-click) replaces the set. */
    Q_INVOKABLE void setSelection(const QStringList &ids);
    /**
     * @brief A click on the row of @p id: alone it selects that row only; with @p control it
     * toggles it; with @p shift it selects the rows from the last clicked or toggled row to it, in
     * list order (added to the selection when @p control is held too). A Shift-click with no such
     * row still listed counts as a plain click.
     */
    Q_INVOKABLE void clickRow(const QString &id, bool control, bool shift);
    /**
     * @brief The ids a context menu opened on the row of @p id concerns, in list order: the whole
     * selection when that row is selected, else that row alone.
     */
    [[nodiscard]] Q_INVOKABLE QStringList contextIds(const QString &id) const;
    /** @brief Copies the selected texts, newest first, one blank line apart; the selection stays. */
    Q_INVOKABLE void copySelected();
    /** @brief Copies the texts of @p ids (a context menu's set) without touching the selection. */
    Q_INVOKABLE void copyIds(const QStringList &ids);
    /** @brief Copies the one text of @p id. */
    Q_INVOKABLE void copyOne(const QString &id);
    /** @brief Makes @p ids the selection and asks for confirmation (a row's or the menu's delete). */
    Q_INVOKABLE void askDelete(const QStringList &ids);
    /** @brief Asks for confirmation of the current selection; nothing when it is empty. */
    Q_INVOKABLE void askDeleteSelection();
    /**
     * @brief Deletes the selection in one store call and empties it; when the store cannot write,
     * the dictations stay listed and selected and deleteError says why.
     */
    Q_INVOKABLE void deleteSelected();
    /** @brief Hides the delete failure. */
    Q_INVOKABLE void dismissDeleteError() { setDeleteError({}); }

Q_SIGNALS:
    void selectionChanged();
    void showDeleteConfirmChanged();
    void deleteErrorChanged();

private:
    void replaceSelection(QSet<QString> ids);
    void setDeleteError(const QString &error);

    QPointer<DictationRepository> m_repository;
    QSet<QString> m_selection;
    /** The row a Shift-click's range starts from. */
    QString m_anchor;
    bool m_showDeleteConfirm = false;
    QString m_deleteError;
};
