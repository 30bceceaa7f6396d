#pragma once

#include "Transcription.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

/**
 * @brief Transcript bubbles for the views. Updating it with a new list changes only the rows whose
 * bubble came or went (by id), so an edited bubble (new id) is one removed and one inserted row and
 * replays its appear animation while the others stay put.
 */
class TranscriptionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief Number of bubbles. */
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    /** @brief id-length of every bubble joined by "|": changes whenever a bubble is added, removed, replaced or its text length changes. */
    Q_PROPERTY(QString contentHash READ contentHash NOTIFY contentHashChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, ///< the bubble's id, upper-case text form
        TextRole,                  ///< the bubble's text
        SourceRole,                ///< "microphone" or "speaker"
        IsMicrophoneRole,          ///< true for the user's own speech
        TimestampRole,             ///< the bubble's start (QDateTime)
    };
    Q_ENUM(Role)

    explicit TranscriptionListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_items.size()); }
    [[nodiscard]] QString contentHash() const;
    [[nodiscard]] const QList<Transcription> &transcriptions() const { return m_items; }

    /** @brief Shows @p transcriptions, changing only the rows that differ by id. */
    void setTranscriptions(const QList<Transcription> &transcriptions);

Q_SIGNALS:
    void countChanged();
    void contentHashChanged();

private:
    QList<Transcription> m_items;
};
