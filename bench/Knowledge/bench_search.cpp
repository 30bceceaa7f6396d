// Nearest-neighbour search over stored chunks: the vector store's KNN through sqlite-vec on a
// memory-mapped database file, beside the best plain scan of the same vectors in memory (vectorised,
// with AVX2 where the processor has it: the bound set by memory bandwidth), and the ratio of the two.
// Run: build/bench/bench_search [--queries N] [chunks...]   (default 10000 chunks; --help)
#include "TranscriptChunk.h"
#include "VectorStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using Lanes = float __attribute__((vector_size(32)));

/**
 * Squared L2 distances from @p query to @p n vectors of @p dims floats (a multiple of 8), into
 * @p out: eight lanes at a time, compiled for AVX2 (Haswell and later) and for the baseline, picked at start.
 */
__attribute__((target_clones("arch=haswell", "default"))) void distances(const float *all, int n, int dims, const float *query, float *out)
{
    for (int i = 0; i < n; ++i) {
        const float *v = all + size_t(i) * size_t(dims);
        Lanes a = {}, b = {};
        for (int k = 0; k < dims; k += 16) {
            Lanes x, y, q, r;
            std::memcpy(&x, v + k, sizeof x);
            std::memcpy(&q, query + k, sizeof q);
            std::memcpy(&y, v + k + 8, sizeof y);
            std::memcpy(&r, query + k + 8, sizeof r);
            const Lanes d = x - q, e = y - r;
            a += d * d;
            b += e * e;
        }
        const Lanes s = a + b;
        out[i] = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    }
}

void usage()
{
    std::printf("usage: bench_search [--queries N] [chunks...]\n"
                "  chunks       stores of this many chunks to search (default: 10000; 100000 takes minutes to fill)\n"
                "  --queries N  queries per store, the first three of them warming up (default: 15)\n"
                "Prints per store the median time of sqlite-vec's KNN (store.search, top 5), of a vectorised\n"
                "in-memory scan of the same vectors (squared L2, top 5), and their ratio.\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    int queries = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (arg == "--queries" && i + 1 < argc) {
            queries = std::max(4, std::atoi(argv[++i]));
        } else if (std::atoi(argv[i]) >= 100) {
            sizes.push_back(std::atoi(argv[i]));
        } else {
            usage();
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {10000};
    const int D = RAGConfiguration::embeddingDimensions;
    static_assert(RAGConfiguration::embeddingDimensions % 16 == 0);
    std::mt19937 rng(42);
    std::normal_distribution<float> normal;
    for (int n : sizes) {
        QTemporaryDir dir;
        VectorStore store(dir.filePath(QStringLiteral("rag/embeddings.db")), QStringLiteral(QUILM_VEC0));
        if (!store.initialize()) {
            std::fprintf(stderr, "cannot open the store\n");
            return 1;
        }
        std::vector<float> all(size_t(n) * D);
        for (float &x : all)
            x = normal(rng);
        // Stored in records of 100 chunks, one transaction each.
        for (int r = 0; r < n / 100; ++r) {
            QList<TranscriptChunk> chunks;
            QList<std::vector<float>> vectors;
            const QString id = QStringLiteral("rec_%1").arg(r);
            for (int c = 0; c < 100; ++c) {
                chunks.append(TranscriptChunk{id, c, QStringLiteral("chunk text"), QStringLiteral("speaker"), 0, std::nullopt});
                const float *v = all.data() + size_t(r * 100 + c) * D;
                vectors.append(std::vector<float>(v, v + D));
            }
            if (!store.replaceRecord(id, chunks, vectors)) {
                std::fprintf(stderr, "insert failed\n");
                return 1;
            }
        }
        const int stored = (n / 100) * 100;
        std::vector<double> knn, scan;
        std::vector<float> distance(static_cast<size_t>(stored));
        std::vector<int> order(static_cast<size_t>(stored));
        for (int q = 0; q < queries; ++q) {
            std::vector<float> query(static_cast<size_t>(D), 0.0f);
            for (float &x : query)
                x = normal(rng);
            QElapsedTimer t;
            t.start();
            const Result<QList<RAGSearchResult>> hits = store.search(query, 5, std::nullopt, QStringLiteral("rec_0"));
            knn.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!hits || hits->size() != 5)
                return 1;
            t.restart();
            distances(all.data(), stored, D, query.data(), distance.data());
            for (int i = 0; i < stored; ++i)
                order[size_t(i)] = i;
            std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                              [&distance](int a, int b) { return distance[size_t(a)] < distance[size_t(b)]; });
            scan.push_back(double(t.nsecsElapsed()) / 1e6);
            if (q < 3) { // the first queries warm the mapping and the caches
                knn.pop_back();
                scan.pop_back();
            }
        }
        std::printf("%7d chunks: sqlite-vec KNN (store.search, top 5) median %.2f ms; vectorised in-memory scan median %.2f ms;"
                    " store/scan %.1fx\n",
                    stored, median(knn), median(scan), median(knn) / median(scan));
    }
    return 0;
}
