#include "UiSnapshot.h"

#include "AtomicFile.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

constexpr int intervalMs = 200;

QString typeName(const QObject *object)
{
    // QML types built from a file carry a suffix ("RecordingButton_QMLTYPE_12"); the name is enough.
    QString name = QString::fromLatin1(object->metaObject()->className());
    const qsizetype cut = name.indexOf(QLatin1String("_QML"));
    if (cut > 0)
        name.truncate(cut);
    return name;
}

void collect(QQuickItem *item, const QString &path, QJsonArray &items)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    QJsonObject entry{
        {QStringLiteral("type"), typeName(item)},
        {QStringLiteral("x"), qRound(rect.x())},
        {QStringLiteral("y"), qRound(rect.y())},
        {QStringLiteral("width"), qRound(rect.width())},
        {QStringLiteral("height"), qRound(rect.height())},
        {QStringLiteral("enabled"), item->isEnabled()},
    };
    QString itemPath = path;
    if (!item->objectName().isEmpty()) {
        entry.insert(QStringLiteral("objectName"), item->objectName());
        itemPath = path.isEmpty() ? item->objectName() : path + QLatin1Char('/') + item->objectName();
        entry.insert(QStringLiteral("path"), itemPath);
    }
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty())
        entry.insert(QStringLiteral("text"), text.toString());
    const QVariant checked = item->property("checked");
    if (checked.isValid() && checked.metaType().id() == QMetaType::Bool)
        entry.insert(QStringLiteral("checked"), checked.toBool());
    items.append(entry);
    for (QQuickItem *child : item->childItems())
        collect(child, itemPath, items);
}

} // namespace

UiSnapshot::UiSnapshot(QObject *parent) : QObject(parent), m_path(qEnvironmentVariable("QUILM_UI_SNAPSHOT"))
{
    if (m_path.isEmpty())
        return;
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &UiSnapshot::write);
    m_timer.start();
}

void UiSnapshot::write()
{
    QJsonArray windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isVisible())
            continue;
        QJsonArray items;
        collect(quick->contentItem(), QString(), items);
        windows.append(QJsonObject{
            {QStringLiteral("id"), QString::number(quick->winId())},
            {QStringLiteral("title"), quick->title()},
            {QStringLiteral("items"), items},
        });
    }
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}}).toJson(QJsonDocument::Compact);
    if (json == m_last)
        return;
    // Read by the test driver while the application runs: no need to wait for the disk.
    if (AtomicFile::write(m_path, json, AtomicFile::Sync::Cache))
        m_last = json;
}
