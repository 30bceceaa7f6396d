#pragma once

#include "SharedInstance.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

/** @brief The four top-level screens of the window. */
namespace AppScreen {
Q_NAMESPACE
QML_ELEMENT

enum Screen {
    Main,
    KnowledgeBase,
    Calendar,
    Settings,
};
Q_ENUM_NS(Screen)
} // namespace AppScreen

/**
 * @brief Where the user wants to go, said by any page and heard only by the window's root view.
 *
 * Pages never know each other: a button calls `Navigation.openRecord(id)` and the root view decides
 * what to show.
 */
class Navigation : public QObject, public SharedInstance<Navigation>
{
    Q_OBJECT

public:
    using QObject::QObject;

    /** @brief Shows @p screen. */
    Q_INVOKABLE void showScreen(AppScreen::Screen screen) { Q_EMIT screenRequested(screen); }
    /** @brief Opens the calendar screen on the event @p eventId. */
    Q_INVOKABLE void openCalendarAtEvent(const QString &eventId) { Q_EMIT calendarAtEventRequested(eventId); }
    /** @brief Opens the saved record @p recordId. */
    Q_INVOKABLE void openRecord(const QString &recordId) { Q_EMIT recordRequested(recordId); }
    /** @brief Starts a meeting recording for the calendar event @p event (the calendar's own value). */
    Q_INVOKABLE void startRecordingFromEvent(const QVariant &event) { Q_EMIT recordingFromEventRequested(event); }
    /** @brief Opens the settings page at @p section (its object name); empty for the top. */
    Q_INVOKABLE void openSettings(const QString &section = {}) { Q_EMIT settingsRequested(section); }

signals:
    void screenRequested(AppScreen::Screen screen);
    void calendarAtEventRequested(const QString &eventId);
    void recordRequested(const QString &recordId);
    void settingsRequested(const QString &section);
    void recordingFromEventRequested(const QVariant &event);
};

/** @brief QML's singleton Navigation. */
struct NavigationQml
{
    Q_GADGET
    QML_FOREIGN(Navigation)
    QML_NAMED_ELEMENT(Navigation)
    QML_SINGLETON

public:
    static Navigation *create(QQmlEngine *, QJSEngine *) { return Navigation::qmlInstance(); }
};
