#pragma once

#include "LanguageManager.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <memory>

/** @brief Windows of the application's QML pieces, shown offscreen for the tests of a view. */
namespace QuickWindow {

/** @brief An engine owned by @p owner that finds the application's QML modules and speaks its interface language. */
inline QQmlEngine *newEngine(QObject *owner)
{
    auto *engine = new QQmlEngine(owner);
    engine->addImportPath(QStringLiteral("qrc:/"));
    LanguageManager::shared().attachEngine(engine);
    return engine;
}

/**
 * @brief Creates the window @p qml describes (its source named @p url, its required properties
 * given in @p properties) into @p window and waits until it is exposed; fails the running test
 * when it cannot.
 */
inline void open(std::unique_ptr<QQuickWindow> &window, QQmlEngine *engine, const QByteArray &qml, const QUrl &url,
                 const QVariantMap &properties = {})
{
    QQmlComponent component(engine);
    component.setData(qml, url);
    QObject *root = component.createWithInitialProperties(properties);
    QVERIFY2(root, qPrintable(component.errorString()));
    window.reset(qobject_cast<QQuickWindow *>(root));
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

/** @brief Clicks the middle of @p item in @p window with the mouse; false when it is missing, hidden or disabled. */
inline bool click(QQuickWindow *window, QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->isEnabled())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

} // namespace QuickWindow
