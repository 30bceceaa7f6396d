/*
 * Maps each permission to a page of the desktop's settings and logs the attempt. The public
 * methods differ only in their announcement and page; openPage() does the work and passes on
 * whether a program was started.
 */
#include "SystemSettingsLauncher.h"

#include "AppLogger.h"
#include "DesktopSettingsLauncher.h"

namespace {

bool openPage(const char *announcement, DesktopSettingsLauncher::Page page)
{
    qCDebug(AppLogger::permissions()).noquote() << announcement;
    const auto result = DesktopSettingsLauncher::open(page);
    if (!result.started) {
        qCWarning(AppLogger::permissions()).noquote()
            << "❌ Failed to open System Settings - open manually:" << result.error;
        return false;
    }
    qCInfo(AppLogger::permissions()).noquote()
        << "First open:" << (QStringList {result.command.program} + result.command.arguments).join(QLatin1Char(' '));
    // True means that the program was launched, not that its window appeared or that the user
    // changed anything.
    return true;
}

} // namespace

bool SystemSettingsLauncher::openMicrophoneSettings()
{
    return openPage("Opening Microphone settings...", DesktopSettingsLauncher::Page::SoundInput);
}

bool SystemSettingsLauncher::openScreenRecordingSettings()
{
    return openPage("Opening Screen Recording settings...", DesktopSettingsLauncher::Page::SoundOutput);
}

bool SystemSettingsLauncher::openAccessibilitySettings()
{
    return openPage("Opening Accessibility settings...", DesktopSettingsLauncher::Page::Keyboard);
}
