#pragma once

#include <QLatin1StringView>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace BenchOptions {

enum class Parsed { Run, Help, Wrong };

/**
 * @brief Reads "--name N" pairs (N a whole number of at least 1) into the ints named by @p options.
 * "--help" or "-h" anywhere gives Help; an unknown option, a missing or smaller number gives Wrong.
 */
inline Parsed readCounts(const QStringList &arguments, std::initializer_list<std::pair<QLatin1StringView, int *>> options)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1StringView("--help") || arg == QLatin1StringView("-h"))
            return Parsed::Help;
        int *target = nullptr;
        for (const auto &[name, value] : options) {
            if (arg == name)
                target = value;
        }
        if (!target || i + 1 >= arguments.size() || arguments.at(i + 1).toInt() < 1)
            return Parsed::Wrong;
        *target = arguments.at(++i).toInt();
    }
    return Parsed::Run;
}

} // namespace BenchOptions
