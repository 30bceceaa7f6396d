#pragma once

#include "Navigation.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>


/**
 * @brief State of the window's root view: which screen is shown and which calendar event the
 * calendar screen should open on. One per window; screens ask it to navigate.
 */
class ContentViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The screen shown. */
    Q_PROPERTY(AppScreen::Screen currentScreen READ currentScreen NOTIFY currentScreenChanged)
    /** @brief The calendar event the calendar screen is to open on; empty for none. */
    Q_PROPERTY(QString pendingEventId READ pendingEventId NOTIFY pendingEventIdChanged)

public:
    explicit ContentViewModel(QObject *parent = nullptr);

    [[nodiscard]] AppScreen::Screen currentScreen() const { return m_currentScreen; }
    [[nodiscard]] QString pendingEventId() const { return m_pendingEventId; }

    /** @brief Shows @p screen (the control panel's and the back actions). */
    Q_INVOKABLE void showScreen(AppScreen::Screen screen);

    /** @brief From the knowledge base: open the calendar on the event a record belongs to. */
    Q_INVOKABLE void openCalendarAtEvent(const QString &eventId);

    /** @brief The calendar screen's back action: forget the pending event, show the main screen. */
    Q_INVOKABLE void leaveCalendar();

    /** @brief The calendar screen went away: its pending event is spent. */
    Q_INVOKABLE void calendarDisappeared();

signals:
    void currentScreenChanged();
    void pendingEventIdChanged();

private:
    void setPendingEventId(const QString &eventId);

    AppScreen::Screen m_currentScreen = AppScreen::Main;
    QString m_pendingEventId;
};
