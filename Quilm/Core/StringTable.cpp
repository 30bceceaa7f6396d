/*
 * Turns one flat JSON file into the in-memory hash that later lookups read.
 */
#include "StringTable.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

StringTable StringTable::load(const QString &folder, const QString &code)
{
    StringTable table;
    QFile file(folder + QLatin1Char('/') + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not strings are skipped, so text() answers their keys with the key
        // itself.
        if (it.value().isString())
            table.m_texts.insert(it.key(), it.value().toString());
    }
    return table;
}
