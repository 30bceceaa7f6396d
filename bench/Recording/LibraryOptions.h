#pragma once

// The command line of the library benchmarks: the size of the generated library, the number of
// rounds where a benchmark repeats its measure, and the seed the library is generated from.
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>

namespace LibraryOptions {

struct Values
{
    int records = 10000;
    int rounds = 1;
    quint32 seed = 1;
};

/**
 * @brief Reads "--records" (10000 unless given, at least @p minimumRecords) and "--seed" (1), and
 * "--rounds" (5, at least 1) when @p roundsHelp says what a round is; "--help" lists them with
 * @p description and ends the program.
 */
inline Values read(const QCoreApplication &application, const QString &description, const QString &recordsHelp,
                   const QString &roundsHelp = {}, int minimumRecords = 1)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    const QCommandLineOption recordsOption(QStringLiteral("records"), recordsHelp, QStringLiteral("count"), QStringLiteral("10000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), roundsHelp, QStringLiteral("rounds"), QStringLiteral("5"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the generated library."), QStringLiteral("seed"),
                                        QStringLiteral("1"));
    parser.addOption(recordsOption);
    if (!roundsHelp.isEmpty())
        parser.addOption(roundsOption);
    parser.addOption(seedOption);
    parser.process(application);
    Values values;
    values.records = std::max(minimumRecords, parser.value(recordsOption).toInt());
    if (!roundsHelp.isEmpty())
        values.rounds = std::max(1, parser.value(roundsOption).toInt());
    values.seed = parser.value(seedOption).toUInt();
    return values;
}

} // namespace LibraryOptions
