#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class ActivityCoordinator;
class AnalyticsManager;
class LanguageManager;
class QJSEngine;
class QQmlEngine;
class SettingsManager;
class SettingsProviding;

/**
 * @brief The observable facade of the service registry, handed to the window's QML as a singleton.
 * Each member resolves the registration of the same key (language resolves "languageManager").
 * It has no state of its own and never signals a change.
 */
class DIContainer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    /** @brief The settings store. */
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)
    /** @brief The interface-language manager. */
    Q_PROPERTY(QObject *language READ languageObject CONSTANT)
    /** @brief Analytics and crash reporting. */
    Q_PROPERTY(QObject *analyticsManager READ analyticsObject CONSTANT)

public:
    static DIContainer &shared();
    static DIContainer *create(QQmlEngine *, QJSEngine *);

    SettingsProviding &settings();
    LanguageManager &language();
    ActivityCoordinator &activityCoordinator();
    AnalyticsManager &analyticsManager();

private:
    DIContainer();

    QObject *settingsObject();
    QObject *languageObject();
    QObject *analyticsObject();
};
