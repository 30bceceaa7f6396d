#pragma once

#include "AppDriver.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

/** @brief The dictation history file in the home of the application a test drives. */
namespace DictationHistory {

/** @brief @p count dictations, "note 0" the oldest, a minute apart up to now, in the history file of @p app's home. */
inline void seed(const AppDriver &app, int count)
{
    QJsonArray dictations;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = count - 1; i >= 0; --i)
        dictations.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("dict_%1_000%2").arg(now.toSecsSinceEpoch() - 60 * (count - i)).arg(i)},
                                      {QStringLiteral("text"), QStringLiteral("note %1").arg(i)},
                                      {QStringLiteral("createdAt"), now.addSecs(-60 * (count - i)).toString(Qt::ISODate)}});
    QVERIFY(QDir().mkpath(app.dataFolder()));
    QFile file(QDir(app.dataFolder()).filePath(QStringLiteral("dictations.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("dictations"), dictations}}).toJson());
}

/** @brief The texts the history file of @p app's home holds, in its order. */
inline QStringList storedTexts(const AppDriver &app)
{
    QStringList texts;
    const QJsonArray stored = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("dictations.json")))
                                  .value(QStringLiteral("dictations"))
                                  .toArray();
    for (const QJsonValue &value : stored)
        texts << value.toObject().value(QStringLiteral("text")).toString();
    return texts;
}

} // namespace DictationHistory
