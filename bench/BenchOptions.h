#pragma once

#include <QLatin1StringView>
#include <QStringList>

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

} // namespace BenchOptions
