// Cleaning outside text for a prompt: PromptText::neutralize on plain text and on a token nested
// within itself (each removal forms the next one), at growing lengths. Prints the time per call
// and the ratio to the previous length: about 2 for each doubling when the work is linear.
// Run: build/bench/bench_prompt_text [characters...]   (default 15000 30000 60000 120000)
#include "PromptText.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QString nested(qsizetype characters)
{
    const qsizetype depth = characters / 3;
    return QStringLiteral("<").repeated(depth) + QStringLiteral("s>").repeated(depth);
}

QString plain(qsizetype characters)
{
    return QStringLiteral("Quarterly planning with the supplier <b>and</b> a|b ").repeated(characters / 50 + 1).left(characters);
}

double millisecondsPerCall(const QString &text)
{
    QElapsedTimer timer;
    timer.start();
    int calls = 0;
    do {
        const QString cleaned = PromptText::neutralize(text);
        if (cleaned.size() > text.size())
            std::abort();
        ++calls;
    } while (timer.elapsed() < 200);
    return double(timer.nsecsElapsed()) / 1e6 / calls;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<qsizetype> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {15000, 30000, 60000, 120000};
    std::printf("%10s %14s %8s %14s %8s\n", "chars", "nested ms", "ratio", "plain ms", "ratio");
    double lastNested = 0, lastPlain = 0;
    for (const qsizetype size : sizes) {
        const double n = millisecondsPerCall(nested(size));
        const double p = millisecondsPerCall(plain(size));
        std::printf("%10lld %14.3f %8.2f %14.3f %8.2f\n", static_cast<long long>(size), n, lastNested > 0 ? n / lastNested : 0.0, p,
                    lastPlain > 0 ? p / lastPlain : 0.0);
        lastNested = n;
        lastPlain = p;
    }
    return 0;
}
