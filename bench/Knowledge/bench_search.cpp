// Nearest-neighbour search over stored chunks: the vector store's KNN through sqlite-vec on a
// memory-mapped database file, beside a plain scan of the same vectors in memory (the bound set by
// memory bandwidth). Run: build/bench/bench_search [chunks...]   (default 10000 100000)
#include "TranscriptChunk.h"
#include "VectorStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000};
    const int D = RAGConfiguration::embeddingDimensions;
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
        std::vector<double> knn, scan;
        for (int q = 0; q < 15; ++q) {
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
            std::vector<std::pair<float, int>> best;
            for (int i = 0; i < n; ++i) {
                const float *v = all.data() + size_t(i) * D;
                float d = 0;
                for (int k = 0; k < D; ++k)
                    d += (v[k] - query[size_t(k)]) * (v[k] - query[size_t(k)]);
                best.emplace_back(d, i);
            }
            std::partial_sort(best.begin(), best.begin() + 5, best.end());
            scan.push_back(double(t.nsecsElapsed()) / 1e6);
            if (q < 3) {  // the first queries warm the mapping and the caches
                knn.pop_back();
                scan.pop_back();
            }
        }
        std::printf("%7d chunks: sqlite-vec KNN (store.search, top 5) median %.1f ms; in-memory scan median %.1f ms\n", n,
                    median(knn), median(scan));
    }
    return 0;
}
