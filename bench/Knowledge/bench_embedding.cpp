// Embedding speed of our XLM-RoBERTa runner against llama.cpp's BERT graph on the same random
// weights, on 1 thread and on every core. By default a small model (256 wide, 2 layers; about
// 0.5 GB of weights written, XLM-R's 250 000-word vocabulary being most of it); the full base size
// with --hidden 768 --layers 12 --heads 12 (several minutes, ~1.5 GB). Run: build/bench/bench_embedding --help
#include "BenchOptions.h"
#include "RandomXlmr.h"
#include "XlmRoberta.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cblas.h>
#include <cstdio>
#include <llama.h>

namespace {

// Measures how many tokens per second two runners embed from one shared list of token ids. main
// has a random model written to a temporary folder, loads it once for each runner and builds the
// ids with our tokenizer, so both time the same input and llama.cpp never tokenizes. Each timing
// function makes one pass more than asked, leaves the first out as warm-up and returns the fastest
// of the rest, or -1 when a pass fails. main calls the pair for one thread and then for every
// core, and prints both speeds with their ratio.
double llamaTokensPerSecond(llama_model *model, const std::vector<int> &ids, int threads, int runs)
{
    llama_context_params cp = llama_context_default_params();
    cp.embeddings = true;
    // CLS pooling takes the first token's state as the embedding, the same result
    // firstTokenState() is asked for on our side.
    cp.pooling_type = LLAMA_POOLING_TYPE_CLS;
    // An encoder handles the whole sequence in one micro-batch, so the three sizes are set alike.
    cp.n_ctx = cp.n_batch = cp.n_ubatch = 512;
    cp.n_threads = cp.n_threads_batch = threads;
    llama_context *ctx = llama_init_from_model(model, cp);
    llama_batch batch = llama_batch_init(int(ids.size()), 0, 1);
    double best = 0;
    for (int r = 0; r < runs + 1; ++r) {
        for (size_t i = 0; i < ids.size(); ++i) {
            batch.token[i] = ids[i];
            batch.pos[i] = llama_pos(i);
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = 1;
        }
        batch.n_tokens = int(ids.size());
        llama_memory_clear(llama_get_memory(ctx), true);
        QElapsedTimer t;
        t.start();
        if (llama_encode(ctx, batch) != 0)
            return -1;
        // Nanoseconds become seconds first: 256 tokens in 8,000,000 ns is 256 / 0.008 = 32,000
        // tokens per second.
        const double tps = ids.size() / (double(t.nsecsElapsed()) / 1e9);
        if (r > 0)
            best = std::max(best, tps);
    }
    llama_batch_free(batch);
    llama_free(ctx);
    return best;
}

double oursTokensPerSecond(const XlmRobertaModel &model, const std::vector<int> &ids, int threads, int runs)
{
    // The count is a setting of the whole process and stays until the next call, so it is set
    // before the clock starts.
    openblas_set_num_threads(threads);
    double best = 0;
    for (int r = 0; r < runs + 1; ++r) {
        QElapsedTimer t;
        t.start();
        if (!model.firstTokenState(ids))
            return -1;
        const double tps = ids.size() / (double(t.nsecsElapsed()) / 1e9);
        if (r > 0)
            best = std::max(best, tps);
    }
    return best;
}

void usage()
{
    std::printf("usage: bench_embedding [--tokens N] [--hidden N] [--layers N] [--heads N]\n"
                "  --tokens N  tokens per embedding (default 256)\n"
                "  --hidden N  model width (default 256; XLM-R base: 768)\n"
                "  --layers N  layers (default 2; XLM-R base: 12)\n"
                "  --heads N   attention heads (default 4; XLM-R base: 12)\n"
                "Writes random weights of that shape (XLM-R's real 250 000-word vocabulary) into a temporary\n"
                "folder, then prints tokens per second of our runner and of llama.cpp on 1 thread and on every\n"
                "core, and their ratio.\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int tokens = 256;
    int hidden = 256;
    int layers = 2;
    int heads = 4;
    // A result of zero or more is an exit code to leave with; a negative one means carry on with
    // the counts now in these variables.
    if (const int exitCode = BenchOptions::readCounts(app.arguments().mid(1), {
        {QLatin1StringView("--tokens"), &tokens},
        {QLatin1StringView("--hidden"), &hidden},
        {QLatin1StringView("--layers"), &layers},
        {QLatin1StringView("--heads"), &heads},
    }, usage); exitCode >= 0)
        return exitCode;
    // The heads share the width equally: 256 / 4 and 768 / 12 both give 64 per head.
    if (hidden % heads != 0) {
        std::fprintf(stderr, "--hidden must be a multiple of --heads\n");
        return 2;
    }
    // The folder is deleted when this object goes out of scope, so it has to outlive the loading
    // of both models.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("xlmr"));
    std::printf("generating random XLM-R weights (%d wide, %d layers, %d heads) in %s ...\n", hidden, layers, heads, qPrintable(folder));
    // Without the flush a redirected stdout could hold this line back during the long generation.
    std::fflush(stdout);
    if (!makeRandomXlmr(folder, {QStringLiteral("--hidden"), QString::number(hidden), QStringLiteral("--layers"), QString::number(layers),
                                 QStringLiteral("--heads"), QString::number(heads)}))
        return 1;

    Result<std::unique_ptr<XlmRobertaModel>> ours = XlmRobertaModel::load(folder, QStringLiteral("roberta."));
    if (!ours) {
        std::fprintf(stderr, "%s\n", qPrintable(ours.error().message));
        return 1;
    }
    QString text;
    // The isEmpty() test forces at least one word, even if encoding an empty text already gave
    // enough tokens.
    for (int i = 0; text.isEmpty() || int((*ours)->tokenizer().encode(text, 100000).size()) < tokens; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    const std::vector<int> ids = (*ours)->tokenizer().encode(text, tokens);

    // An empty callback silences llama.cpp's log, leaving only the figures.
    llama_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    llama_backend_init();
    llama_model *llama = llama_model_load_from_file(qPrintable(folder + QStringLiteral("/tiny-xlmr.gguf")), llama_model_default_params());
    if (!llama)
        return 1;
    const int cores = QThread::idealThreadCount();
    // Above 1 the ratio favours our runner: 40,000 against 32,000 tokens per second prints 1.25.
    for (int threads : {1, cores}) {
        const double a = oursTokensPerSecond(**ours, ids, threads, 3);
        const double b = llamaTokensPerSecond(llama, ids, threads, 3);
        std::printf("%zu tokens, %2d thread(s): our runner %.0f tokens/s, llama.cpp %.0f tokens/s (ratio %.2f)\n", ids.size(),
                    threads, a, b, a / b);
    }
    llama_model_free(llama);
    llama_backend_free();
    return 0;
}
