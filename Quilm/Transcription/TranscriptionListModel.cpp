/*
 * Presents transcript bubbles as a flat list and turns each new list into row removals and
 * insertions, so unchanged rows keep their place in the views. Rows are matched by id alone, so
 * changed text under a known id is not taken over. Count and hash signals follow once the rows are
 * settled.
 */
#include "TranscriptionListModel.h"

#include <QSet>

TranscriptionListModel::TranscriptionListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int TranscriptionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TranscriptionListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Transcription &t = m_items.at(index.row());
    switch (role) {
    case IdRole: return t.id.toString(QUuid::WithoutBraces).toUpper();
    case Qt::DisplayRole:
    case TextRole: return t.text;
    case SourceRole: return AudioSources::rawValue(t.source);
    case IsMicrophoneRole: return t.source == AudioSource::Microphone;
    case TimestampRole: return t.timestamp;
    default: return {};
    }
}

QHash<int, QByteArray> TranscriptionListModel::roleNames() const
{
    return {{IdRole, "bubbleId"}, {TextRole, "text"}, {SourceRole, "source"}, {IsMicrophoneRole, "isMicrophone"},
            {TimestampRole, "timestamp"}};
}

// Built from ids and text lengths, not the text itself, so a same-length edit under the same id
// leaves it unchanged.
QString TranscriptionListModel::contentHash() const
{
    QStringList parts;
    parts.reserve(m_items.size());
    for (const Transcription &t : m_items)
        parts << t.id.toString(QUuid::WithoutBraces).toUpper() + u'-' + QString::number(t.text.size());
    return parts.join(u'|');
}

void TranscriptionListModel::setTranscriptions(const QList<Transcription> &transcriptions)
{
    const QString hashBefore = contentHash();
    const int countBefore = count();

    QSet<QUuid> wanted;
    for (const Transcription &t : transcriptions)
        wanted.insert(t.id);
    // Runs backwards so that a removal does not shift rows still to be checked.
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (!wanted.contains(m_items.at(row).id)) {
            beginRemoveRows({}, row, row);
            m_items.removeAt(row);
            endRemoveRows();
        }
    }
    // The survivors keep their order in the new list, so a single walk inserts the newcomers.
    for (int row = 0; row < transcriptions.size(); ++row) {
        // From A B C to A C D, B is already gone, A and C match, and D is inserted at row 2.
        if (row < m_items.size() && m_items.at(row).id == transcriptions.at(row).id)
            continue;
        beginInsertRows({}, row, row);
        m_items.insert(row, transcriptions.at(row));
        endInsertRows();
    }
    // From A B to B A, the walk yields B A B, and the surplus last row goes here.
    while (m_items.size() > transcriptions.size()) { // only if the caller reordered bubbles
        const int row = int(m_items.size()) - 1;
        beginRemoveRows({}, row, row);
        m_items.removeAt(row);
        endRemoveRows();
    }

    if (count() != countBefore)
        Q_EMIT countChanged();
    if (contentHash() != hashBefore)
        Q_EMIT contentHashChanged();
}
