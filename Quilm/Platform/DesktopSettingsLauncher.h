#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

/**
 * @brief Opens the desktop's own settings program on a given page. Each page has a fixed list of
 * candidate commands (program + fixed arguments, nothing taken from outside), tried in order; the
 * first program found on PATH is started detached.
 */
class DesktopSettingsLauncher
{
public:
    enum class Page {
        SoundInput,   ///< microphones
        SoundOutput,  ///< output devices, whose monitors carry the system audio
        Keyboard,     ///< keyboard and input settings
    };

    struct Command
    {
        QString program;
        QStringList arguments;
    };

    struct Result
    {
        bool started = false;
        /** @brief The command that was started (program path and arguments) when @c started. */
        Command command;
        /** @brief A fixed English sentence for the log when nothing could be started. */
        QString error;
    };

    DesktopSettingsLauncher() = delete;

    /** @brief The candidate commands for @p page, in the order they are tried. */
    [[nodiscard]] static QVector<Command> candidates(Page page);

    /** @brief Starts the first candidate whose program exists on PATH. */
    [[nodiscard]] static Result open(Page page);
};
