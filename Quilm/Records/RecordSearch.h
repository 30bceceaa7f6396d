#pragma once

#include "VoiceRecord.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

class RecordsRepository;

/**
 * @brief The one search rule of the recordings browser: both sides lower-cased with the default
 * Unicode mapping (the same in every locale) and compared as exact substrings, canonically
 * equivalent sequences matching each other. The search text is never trimmed.
 */
namespace RecordSearch {

/** @brief @p text lower-cased and in canonical composed form: what searches compare. */
[[nodiscard]] QString fold(const QString &text);

/** @brief Whether @p text contains @p query (both as typed). An empty query matches everything. */
[[nodiscard]] bool contains(const QString &text, const QString &query);

/** @brief Whether @p record's title, else the text of one of its bubbles, contains @p query. */
[[nodiscard]] bool matches(const VoiceRecord &record, const QString &query);

/**
 * @brief The passage of the first bubble whose text contains @p query: up to 30 characters (as a
 * user counts them) on each side of the first hit, taken from the stored text, with "…" where
 * text was cut. None when no bubble contains it.
 */
[[nodiscard]] std::optional<QString> passage(const VoiceRecord &record, const QString &query);

/**
 * @brief The folded title and transcript of each record, kept from one search to the next: a
 * record is folded once, and again only when its title or bubbles are replaced, so a keystroke
 * compares against ready keys instead of folding every line of every record. GUI thread; the
 * folding itself runs on worker threads.
 */
class Index
{
public:
    /** @brief Keys for exactly @p records: new and changed ones folded, those of gone records dropped. */
    void update(const QList<VoiceRecord> &records);
    /**
     * @brief A query folded once for many records, with the marks its runs of three bytes leave in
     * a record's Trigrams: a record lacking one of them cannot hold the query.
     */
    struct Query
    {
        explicit Query(const QString &query);
        QString folded;
        QByteArray utf8;
        QList<quint16> trigrams;
    };
    /**
     * @brief matches(), from the kept key (update() with the records first); a record the index
     * holds no key for is compared the slow way.
     */
    [[nodiscard]] bool matches(const VoiceRecord &record, const Query &query) const;
    /** @brief passage(), from the kept key: only the bubble holding the first hit is folded. */
    [[nodiscard]] std::optional<QString> passage(const VoiceRecord &record, const Query &query) const;
    /** @brief Which of @p records match @p query, in their order; on worker threads for a long list. */
    [[nodiscard]] QList<bool> matchAll(const QList<VoiceRecord> &records, const Query &query) const;
    /** @brief The folded title as code points: what title order compares. */
    [[nodiscard]] const QList<uint> &titleOrder(const VoiceRecord &record) const;
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }

private:
    /** A mark for each run of three bytes of a key (different runs may share one). */
    using Trigrams = std::array<quint64, 64>;
    struct Entry
    {
        // What the key was made from: implicitly shared, so the same data means the same text.
        QString title;
        QList<TranscriptionBubble> bubbles;
        // UTF-8: half the bytes of the usual text, and a byte search finds exactly the same hits.
        QByteArray key;
        QList<uint> titleOrder;
        // Compared first: most records without a longer query are passed over without reading the key.
        Trigrams trigrams{};
    };
    [[nodiscard]] static Entry entryFor(const VoiceRecord &record);

    QHash<QString, Entry> m_entries;
};

/**
 * @brief The index of one record store's records, shared by every list over that store (a tab
 * opened again finds it ready) and made only once a search needs it. A large library is folded on
 * worker threads while the window goes on; ready() says when. GUI thread.
 */
class StoreIndex : public QObject
{
    Q_OBJECT

public:
    /** @brief The index of @p repository, made (as its child) on first use. */
    static StoreIndex &of(RecordsRepository &repository);

    /**
     * @brief The index fitting the store's records now, when it can be had at once: up to date
     * already, or only a few records to fold. Otherwise null, and the folding has begun (ready()
     * follows).
     */
    [[nodiscard]] const Index *current();
    /** @brief The index as it is, possibly behind the store (title order falls back for a record it lacks). */
    [[nodiscard]] const Index &index() const { return m_index; }

signals:
    /** @brief A folding begun by current() has ended; current() may now have the index. */
    void ready();

private:
    explicit StoreIndex(RecordsRepository *repository);

    RecordsRepository *m_repository = nullptr;
    Index m_index;
    bool m_stale = true;
    /** Counts the store's changes: a folding of records that changed meanwhile is taken in, and redone. */
    quint64 m_generation = 0;
    QFuture<Index> m_folding;
};

} // namespace RecordSearch
