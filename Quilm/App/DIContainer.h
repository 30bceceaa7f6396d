#pragma once

#include "SharedInstance.h"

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
class DIContainer : public QObject, public SharedInstance<DIContainer>
{
    Q_OBJECT

    /** @brief The settings store. */
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)
    /** @brief The interface-language manager. */
    Q_PROPERTY(QObject *language READ languageObject CONSTANT)
    /** @brief Analytics and crash reporting. */
    Q_PROPERTY(QObject *analyticsManager READ analyticsObject CONSTANT)

public:

    SettingsProviding &settings();
    LanguageManager &language();
    ActivityCoordinator &activityCoordinator();
    AnalyticsManager &analyticsManager();

private:
    DIContainer();

    QObject *settingsObject();
    QObject *languageObject();
    QObject *analyticsObject();

private:
    friend class SharedInstance<DIContainer>;
    static DIContainer *makeShared();
};

/** @brief QML's singleton DIContainer: the shared instance, never a copy of QML's own. */
struct DIContainerQml
{
    Q_GADGET
    QML_FOREIGN(DIContainer)
    QML_NAMED_ELEMENT(DIContainer)
    QML_SINGLETON

public:
    static DIContainer *create(QQmlEngine *, QJSEngine *) { return DIContainer::qmlInstance(); }
};
