#pragma once

#include <QHash>
#include <QString>

/**
 * @brief One language's string table: snake_case key -> text. Immutable once loaded, so it can
 * be read from any thread.
 */
class StringTable
{
public:
    StringTable() = default;

    /** @brief Loads "<folder>/<code>.json"; an empty table when it is missing or not a JSON object. */
    [[nodiscard]] static StringTable load(const QString &folder, const QString &code);

    /** @brief The text of @p key, or the key itself when the table lacks it. */
    [[nodiscard]] QString text(const QString &key) const { return m_texts.value(key, key); }
    [[nodiscard]] bool contains(const QString &key) const { return m_texts.contains(key); }
    [[nodiscard]] bool isEmpty() const { return m_texts.isEmpty(); }
    [[nodiscard]] QList<QString> keys() const { return m_texts.keys(); }

private:
    QHash<QString, QString> m_texts;
};
