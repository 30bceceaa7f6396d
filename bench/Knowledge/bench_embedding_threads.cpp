// How many OpenBLAS threads the embedding runner should use while a meeting runs: the time of one
// embedding at the real layer shape of XLM-R base (768 wide, 12 heads, feed-forward 3072; fewer
// layers, as the time per layer is what the thread count changes) for 1, 2, 3, 4, ... threads up to
// every core, with no added load, beside half a meeting's load and beside a whole one. That load is
// modelled by busy threads doing dense float arithmetic over buffers larger than the caches, one per
// core for a whole meeting by default, as whisper.cpp and llama-server together keep every core busy.
// Run: build/bench/bench_embedding_threads [tokens=256] [layers=2] [busy threads=cores] [runs=7]
#include "RandomXlmr.h"
#include "XlmRoberta.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

/** One core's share of a meeting's load until @p stop: multiply-adds over 8 MB of floats. */
void busyWork(const std::atomic<bool> &stop)
{
    std::vector<float> a(1 << 21, 1.0001f), b(1 << 21, 0.9999f);
    float sink = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = a[i] * b[i] + 1e-7f;
        sink += a[a.size() / 2];
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (sink == 42.0f)
        std::printf(" ");
}

/**
 * The median time of one embedding of @p ids for each of @p counts OpenBLAS threads, in
 * milliseconds. The counts take turns within each round, so a change in the machine's other load
 * falls on all of them alike.
 */
std::vector<double> medianMs(const XlmRobertaModel &model, const std::vector<int> &ids, const std::vector<int> &counts, int runs)
{
    std::vector<std::vector<double>> times(counts.size());
    for (int r = 0; r <= runs; ++r) {
        for (size_t c = 0; c < counts.size(); ++c) {
            openblas_set_num_threads(counts[c]);
            QElapsedTimer t;
            t.start();
            if (!model.firstTokenState(ids))
                return {};
            if (r > 0)  // the first round warms up: OpenBLAS starts its threads
                times[c].push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    std::vector<double> medians;
    for (std::vector<double> &v : times) {
        std::sort(v.begin(), v.end());
        medians.push_back(v[v.size() / 2]);
    }
    return medians;
}

/** The medians of medianMs() beside @p busy threads of other load. */
std::vector<double> underLoad(int busy, const XlmRobertaModel &model, const std::vector<int> &ids, const std::vector<int> &counts,
                              int runs)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < busy; ++i)
        load.emplace_back([&stop] { busyWork(stop); });
    std::vector<double> medians = medianMs(model, ids, counts, runs);
    stop = true;
    for (std::thread &thread : load)
        thread.join();
    return medians;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (help || std::atoi(argv[i]) < 1 || i > 4) {
            std::fprintf(help ? stdout : stderr,
                         "usage: bench_embedding_threads [tokens [layers [busy [runs]]]]\n"
                         "  tokens  tokens per embedding (default 256)\n"
                         "  layers  layers of the random model, 768 wide as XLM-R base (default 2)\n"
                         "  busy    threads of other load in the heaviest column (default: every core)\n"
                         "  runs    runs per figure, the median printed (default 7)\n"
                         "Writes random weights (about 0.8 GB, most of it the vocabulary's embeddings) into a temporary\n"
                         "folder, then prints the milliseconds per embedding for each OpenBLAS thread count, alone\n"
                         "and beside half and all of the busy threads.\n");
            return help ? 0 : 2;
        }
    }
    const int tokens = argc > 1 ? std::atoi(argv[1]) : 256;
    const int layers = argc > 2 ? std::atoi(argv[2]) : 2;
    const int cores = QThread::idealThreadCount();
    const int busy = argc > 3 ? std::atoi(argv[3]) : cores;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 7;

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("xlmr"));
    std::printf("generating random weights (768 wide, %d layers) in %s ...\n", layers, qPrintable(folder));
    std::fflush(stdout);
    if (!makeRandomXlmr(folder, {QStringLiteral("--hidden"), QStringLiteral("768"), QStringLiteral("--layers"), QString::number(layers),
                                 QStringLiteral("--heads"), QStringLiteral("12"), QStringLiteral("--no-gguf"), QStringLiteral("--spm-from"),
                                 QStringLiteral(QUILM_TINY_XLMR_DIR)}))
        return 1;
    Result<std::unique_ptr<XlmRobertaModel>> model = XlmRobertaModel::load(folder, QStringLiteral("roberta."));
    if (!model) {
        std::fprintf(stderr, "%s\n", qPrintable(model.error().message));
        return 1;
    }
    QString text;
    for (int i = 0; int((*model)->tokenizer().encode(text, 100000).size()) < tokens; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    const std::vector<int> ids = (*model)->tokenizer().encode(text, tokens);

    std::vector<int> counts;
    for (int t : {1, 2, 3, 4, 6, 8, 12, 16})
        if (t <= cores)
            counts.push_back(t);
    if (counts.back() != cores)
        counts.push_back(cores);

    std::printf("%zu tokens, %d layers, %d cores, median of %d runs per figure (ms per embedding)\n", ids.size(), layers,
                cores, runs);
    const std::vector<int> loads{0, std::max(1, busy / 2), busy};
    std::vector<std::vector<double>> figures;
    for (int level : loads)
        figures.push_back(underLoad(level, **model, ids, counts, runs));
    std::printf("%8s", "threads");
    for (int level : loads)
        std::printf("   %2d busy: ms (vs 1)", level);
    std::printf("\n");
    for (size_t c = 0; c < counts.size(); ++c) {
        std::printf("%8d", counts[c]);
        for (const std::vector<double> &f : figures)
            std::printf("   %8.1f (%5.2fx)", f.empty() ? -1.0 : f[c], f.empty() ? 0.0 : f[c] / f[0]);
        std::printf("\n");
    }
    return 0;
}
