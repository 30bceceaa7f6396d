/*
 * Forwards commands and callbacks to one owned system-audio handler and keeps a copy of its state.
 * The handler's three change signals lead to one slot, which compares all three values and
 * announces those that differ. Callbacks live in the handler itself, so setting one again replaces
 * the one before.
 */
#include "SystemAudioWrapper.h"

#include "SystemAudioHandler.h"

SystemAudioWrapper::SystemAudioWrapper(AudioServer *server, QObject *parent)
    : QObject(parent)
    , m_actualHandler(new SystemAudioHandler(server, this))
{
    connect(m_actualHandler, &SystemAudioHandler::isCapturingChanged, this, &SystemAudioWrapper::follow);
    connect(m_actualHandler, &SystemAudioHandler::selectedContentChanged, this, &SystemAudioWrapper::follow);
    connect(m_actualHandler, &SystemAudioHandler::permissionStatusChanged, this, &SystemAudioWrapper::follow);
    follow();
}

void SystemAudioWrapper::requestPermissionAndStart()
{
    m_actualHandler->requestPermissionAndStart();
}

void SystemAudioWrapper::stopCapture()
{
    m_actualHandler->stopCapture();
}

void SystemAudioWrapper::setOnAudioBuffer(std::function<void(const AudioBuffer &)> callback)
{
    m_actualHandler->onAudioBuffer = std::move(callback);
}

void SystemAudioWrapper::setOnPermissionError(std::function<void(const QString &)> callback)
{
    m_actualHandler->onPermissionError = std::move(callback);
}

void SystemAudioWrapper::follow()
{
    // The copy is updated before the signal goes out, so a slot that reads the getter sees the new
    // value. A value that did not change emits nothing, whichever handler signal led here.
    if (m_isCapturing != m_actualHandler->isCapturing()) {
        m_isCapturing = m_actualHandler->isCapturing();
        emit isCapturingChanged();
    }
    if (m_selectedContent != m_actualHandler->selectedContent()) {
        m_selectedContent = m_actualHandler->selectedContent();
        emit selectedContentChanged();
    }
    if (m_permissionStatus != m_actualHandler->permissionStatusText()) {
        m_permissionStatus = m_actualHandler->permissionStatusText();
        emit permissionStatusChanged();
    }
}
