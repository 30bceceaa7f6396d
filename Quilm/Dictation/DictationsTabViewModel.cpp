/*
 * Holds the set of selected ids and applies clicks, copies and deletes to it. Changes of the set
 * go through replaceSelection, which signals only real ones. The set has no order, so the
 * repository's list supplies it whenever ids or texts are handed out. Deleting takes two steps:
 * the ask methods raise the confirmation, then deleteSelected acts on whatever is selected at that
 * moment.
 */
#include "DictationsTabViewModel.h"

#include "AccessibilityHelper.h"
#include "AppLogger.h"
#include "DictationRepository.h"

DictationsTabViewModel::DictationsTabViewModel(QObject *parent)
    : DictationsTabViewModel(&DictationRepository::shared(), parent)
{
}

DictationsTabViewModel::DictationsTabViewModel(DictationRepository *repository, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
{
}

// Built from the repository's list, so selected ids that are no longer listed are left out.
QStringList DictationsTabViewModel::selection() const
{
    QStringList ordered;
    for (const DictationRecord &record : m_repository->dictations())
        if (m_selection.contains(record.id) && !ordered.contains(record.id))
            ordered.append(record.id);
    return ordered;
}

void DictationsTabViewModel::setShowDeleteConfirm(bool show)
{
    if (m_showDeleteConfirm == show)
        return;
    m_showDeleteConfirm = show;
    emit showDeleteConfirmChanged();
}

void DictationsTabViewModel::toggleSelection(const QString &id)
{
    // The row becomes the start of a later Shift-click even when this call deselects it.
    m_anchor = id;
    QSet<QString> ids = m_selection;
    if (!ids.remove(id))
        ids.insert(id);
    replaceSelection(std::move(ids));
}

void DictationsTabViewModel::selectAll()
{
    QSet<QString> ids;
    for (const DictationRecord &record : m_repository->dictations())
        ids.insert(record.id);
    replaceSelection(std::move(ids));
}

void DictationsTabViewModel::clearSelection()
{
    replaceSelection({});
}

void DictationsTabViewModel::setSelection(const QStringList &ids)
{
    replaceSelection(QSet<QString>(ids.cbegin(), ids.cend()));
}

void DictationsTabViewModel::clickRow(const QString &id, bool control, bool shift)
{
    const QList<DictationRecord> &records = m_repository->dictations();
    const auto indexOf = [&records](const QString &wanted) {
        const auto found = std::find_if(records.cbegin(), records.cend(), [&wanted](const DictationRecord &r) { return r.id == wanted; });
        return found == records.cend() ? -1 : int(found - records.cbegin());
    };
    const int clicked = indexOf(id);
    // -1 when no row was clicked yet or the row has since left the list; Shift is then ignored
    // below.
    const int anchor = m_anchor.isEmpty() ? -1 : indexOf(m_anchor);
    if (clicked < 0)
        return;
    if (shift && anchor >= 0) {
        QSet<QString> ids = control ? m_selection : QSet<QString>();
        // The clicked row may lie above or below the anchor, and both ends are included. The
        // anchor does not move: in rows A to E with anchor B, Shift-click on D selects B, C, D,
        // and a following one on A selects A, B.
        for (int i = std::min(anchor, clicked); i <= std::max(anchor, clicked); ++i)
            ids.insert(records.at(i).id);
        replaceSelection(std::move(ids));
        return;
    }
    if (control) {
        toggleSelection(id);
        return;
    }
    m_anchor = id;
    replaceSelection({id});
}

QStringList DictationsTabViewModel::contextIds(const QString &id) const
{
    return m_selection.contains(id) ? selection() : QStringList{id};
}

void DictationsTabViewModel::copySelected()
{
    // The set yields its ids in arbitrary order; joinedTexts puts the texts back in list order.
    copyIds(m_selection.values());
}

void DictationsTabViewModel::copyIds(const QStringList &ids)
{
    // With no ids the clipboard keeps what it holds, instead of being replaced by an empty text.
    if (!ids.isEmpty())
        AccessibilityHelper::copyToClipboard(m_repository->joinedTexts(ids));
}

void DictationsTabViewModel::copyOne(const QString &id)
{
    copyIds({id});
}

void DictationsTabViewModel::askDelete(const QStringList &ids)
{
    // The ids must become the selection first, since deleteSelected takes no ids of its own.
    // Hiding the confirmation without deleting leaves them selected.
    setSelection(ids);
    setShowDeleteConfirm(true);
}

void DictationsTabViewModel::askDeleteSelection()
{
    if (!m_selection.isEmpty())
        setShowDeleteConfirm(true);
}

void DictationsTabViewModel::deleteSelected()
{
    setShowDeleteConfirm(false);
    const Result<void> deleted = m_repository->deleteMultiple(m_selection);
    if (!deleted) {
        qCWarning(AppLogger::general).noquote() << "Dictations not deleted:" << deleted.error().message;
        setDeleteError(deleted.error().message);
        return;
    }
    // Reached only once the store has written the change: an earlier failure message goes, then
    // the ids of the deleted records.
    setDeleteError({});
    clearSelection();
}

void DictationsTabViewModel::setDeleteError(const QString &error)
{
    if (m_deleteError == error)
        return;
    m_deleteError = error;
    emit deleteErrorChanged();
}

void DictationsTabViewModel::replaceSelection(QSet<QString> ids)
{
    if (ids == m_selection)
        return;
    m_selection = std::move(ids);
    emit selectionChanged();
}
