#include "BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &tableMutex()
{
    static QMutex m;
    return m;
}

QJsonObject &table()
{
    static QJsonObject values = [] {
        QFile file(QStringLiteral(":/quilm/bundle-info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return values;
}

} // namespace

QString BundleInfo::value(const QString &key)
{
    const QByteArray envName = "QUILM_" + key.toUpper().toLatin1();
    if (qEnvironmentVariableIsSet(envName.constData()))
        return qEnvironmentVariable(envName.constData());
    QMutexLocker lock(&tableMutex());
    return table().value(key).toString();
}

bool BundleInfo::isConfigured(const QString &value)
{
    return !value.trimmed().isEmpty() && !value.contains(QLatin1String("YOUR_"));
}

void BundleInfo::setValuesForTesting(const QJsonObject &values)
{
    QMutexLocker lock(&tableMutex());
    table() = values;
}
