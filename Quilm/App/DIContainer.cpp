#include "DIContainer.h"

#include "ActivityCoordinator.h"
#include "AnalyticsManager.h"
#include "AppLogger.h"
#include "Container.h"
#include "LanguageManager.h"
#include "SettingsManager.h"

#include <QJSEngine>

DIContainer::DIContainer()
{
    qCDebug(AppLogger::general) << "DIContainer: facade ready; services resolve through the registry on demand";
}

SettingsProviding &DIContainer::settings() { return Container::shared().settings()(); }
LanguageManager &DIContainer::language() { return Container::shared().languageManager()(); }
ActivityCoordinator &DIContainer::activityCoordinator() { return Container::shared().activityCoordinator()(); }
AnalyticsManager &DIContainer::analyticsManager() { return Container::shared().analyticsManager()(); }

QObject *DIContainer::settingsObject() { return dynamic_cast<QObject *>(&settings()); }
QObject *DIContainer::languageObject() { return &language(); }
QObject *DIContainer::analyticsObject() { return &analyticsManager(); }

DIContainer *DIContainer::makeShared()
{
    return new DIContainer;
}
