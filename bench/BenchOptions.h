#pragma once

#include <QLatin1StringView>
#include <QStringList>

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace BenchOptions {

/**
 * @brief Reads "--name N" pairs (N a whole number of at least 1) into the ints named by @p options.
 * Returns -1 to go on; after "--help" or "-h" anywhere, @p usage and 0; after an unknown option, a
 * missing or smaller number, @p usage and 2: the exit status.
 */
inline int readCounts(const QStringList &arguments, std::initializer_list<std::pair<QLatin1StringView, int *>> options, void (*usage)())
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1StringView("--help") || arg == QLatin1StringView("-h")) {
            usage();
            return 0;
        }
        int *target = nullptr;
        for (const auto &[name, value] : options) {
            if (arg == name)
                target = value;
        }
        if (!target || i + 1 >= arguments.size() || arguments.at(i + 1).toInt() < 1) {
            usage();
            return 2;
        }
        *target = arguments.at(++i).toInt();
    }
    return -1;
}

/**
 * @brief The targets a benchmark checks against: each verdict it prints is noted, and the exit
 * status says whether every target was met (0) or one was missed (2, after a line saying how many).
 */
class Targets
{
public:
    /** @brief Notes one target's outcome; the verdict to print ("met" or "NOT met"). */
    const char *check(bool met)
    {
        ++m_checked;
        if (!met)
            ++m_missed;
        return met ? "met" : "NOT met";
    }
    [[nodiscard]] int exitCode() const
    {
        if (m_missed == 0)
            return 0;
        std::printf("%d of %d targets NOT met\n", m_missed, m_checked);
        return 2;
    }

private:
    int m_checked = 0;
    int m_missed = 0;
};

} // namespace BenchOptions
