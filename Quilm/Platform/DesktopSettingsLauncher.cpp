/*
 * Finds and starts a settings program for a page. candidates() holds the commands in order of
 * preference, and open() walks them until one starts; a program that is missing or fails to start
 * gives way to the next.
 */
#include "DesktopSettingsLauncher.h"

#include <QProcess>
#include <QStandardPaths>

QVector<DesktopSettingsLauncher::Command> DesktopSettingsLauncher::candidates(Page page)
{
    using C = Command;
    switch (page) {
    case Page::SoundInput:
        return {C {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
                C {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
                C {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
                C {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}}};
    // Differs from the input list only in the pavucontrol tab, 3 instead of 4.
    case Page::SoundOutput:
        return {C {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
                C {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=3")}},
                C {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
                C {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}}};
    case Page::Keyboard:
        return {C {QStringLiteral("gnome-control-center"), {QStringLiteral("keyboard")}},
                C {QStringLiteral("systemsettings"), {QStringLiteral("kcm_keyboard")}},
                C {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_keyboard")}},
                C {QStringLiteral("xfce4-keyboard-settings"), {}}};
    }
    // Reached only for a value outside the enum; the empty list makes open() report failure.
    return {};
}

DesktopSettingsLauncher::Result DesktopSettingsLauncher::open(Page page)
{
    // For Keyboard with only systemsettings installed, gnome-control-center is skipped and
    // systemsettings is started with "kcm_keyboard".
    for (const Command &candidate : candidates(page)) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (path.isEmpty())
            continue;
        // Started by absolute path with the fixed arguments; no shell is involved.
        if (QProcess::startDetached(path, candidate.arguments))
            return {true, Command {path, candidate.arguments}, QString()};
    }
    return {false, {}, QStringLiteral("No settings program of this desktop was found.")};
}
