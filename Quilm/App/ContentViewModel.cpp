/*
 * Keeps the shown screen and the pending event, signalling only real changes.
 */
#include "ContentViewModel.h"

ContentViewModel::ContentViewModel(QObject *parent)
    : QObject(parent)
{
}

void ContentViewModel::showScreen(AppScreen::Screen screen)
{
    if (screen == m_currentScreen)
        return;
    m_currentScreen = screen;
    emit currentScreenChanged();
}

void ContentViewModel::openCalendarAtEvent(const QString &eventId)
{
    // Set before the screen changes, so whoever handles currentScreenChanged already finds the
    // event to open on.
    setPendingEventId(eventId);
    showScreen(AppScreen::Calendar);
}

void ContentViewModel::leaveCalendar()
{
    setPendingEventId(QString());
    showScreen(AppScreen::Main);
}

void ContentViewModel::calendarDisappeared()
{
    setPendingEventId(QString());
}

void ContentViewModel::setPendingEventId(const QString &eventId)
{
    if (eventId == m_pendingEventId)
        return;
    // Stored before the signal, so handlers read the new value.
    m_pendingEventId = eventId;
    emit pendingEventIdChanged();
}
