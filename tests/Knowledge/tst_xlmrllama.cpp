/*
 * Text passes through both tokenizers and the id lists are compared whole. For the hidden state,
 * ids from our tokenizer go into both models, so a tokenizer difference cannot show up there as a
 * numeric one. initTestCase loads both runners once, and the tests share them through the members
 * until cleanupTestCase frees the llama.cpp side.
 */
#include "XlmRoberta.h"

#include <QTest>
#include <cmath>
#include <llama.h>

// Our XLM-RoBERTa runner against llama.cpp's BERT graph on the same random weights: the token ids
// of the two tokenizers and the first token's final hidden state must agree.
class TstXlmrLlama : public QObject
{
    Q_OBJECT

    std::unique_ptr<XlmRobertaModel> m_model;
    // Owned by hand: both stay null until initTestCase succeeds, and cleanupTestCase relies on
    // that.
    llama_model *m_llama = nullptr;
    llama_context *m_ctx = nullptr;

    std::vector<llama_token> llamaTokens(const QByteArray &text) const
    {
        std::vector<llama_token> ids(1024);
        // The first flag adds the begin and end tokens as our encode does; the second keeps text
        // that looks like a special token as plain text.
        const int n = llama_tokenize(llama_model_get_vocab(m_llama), text.constData(), int(text.size()), ids.data(),
                                     int(ids.size()), true, false);
        // A text that needs more than 1024 tokens gives a negative count and so an empty list,
        // which the checks in the callers reject.
        ids.resize(size_t(std::max(n, 0)));
        return ids;
    }

    // Returns an empty vector when encoding fails; the size comparison in firstTokenStateMatches
    // then reports it.
    std::vector<float> llamaFirstState(const std::vector<int> &ids) const
    {
        llama_memory_clear(llama_get_memory(m_ctx), true);
        llama_batch batch = llama_batch_init(int(ids.size()), 0, 1);
        for (size_t i = 0; i < ids.size(); ++i) {
            batch.token[i] = ids[i];
            batch.pos[i] = llama_pos(i);
            // All tokens belong to sequence 0, the one whose pooled vector is read back below.
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            batch.logits[i] = 1;
        }
        batch.n_tokens = int(ids.size());
        std::vector<float> out;
        if (llama_encode(m_ctx, batch) == 0) {
            // The pointer refers to memory of the context, so the values are copied out.
            const float *e = llama_get_embeddings_seq(m_ctx, 0);
            out.assign(e, e + llama_model_n_embd(m_llama));
        }
        llama_batch_free(batch);
        return out;
    }

private slots:
    void initTestCase()
    {
        Result<std::unique_ptr<XlmRobertaModel>> loaded = XlmRobertaModel::load(QStringLiteral(QUILM_TINY_XLMR_DIR), QStringLiteral("roberta."));
        // The condition keeps error() from being read on a successful result, even where the macro
        // evaluates its message eagerly.
        QVERIFY2(loaded.ok(), loaded.ok() ? "" : qPrintable(loaded.error().message));
        m_model = std::move(*loaded);

        // Set before the model is loaded, so that the loader's messages below error level are
        // dropped too.
        llama_log_set([](ggml_log_level level, const char *text, void *) {
            if (level >= GGML_LOG_LEVEL_ERROR)
                fputs(text, stderr);
        }, nullptr);
        llama_backend_init();
        m_llama = llama_model_load_from_file(QUILM_TINY_XLMR_DIR "/tiny-xlmr.gguf", llama_model_default_params());
        QVERIFY(m_llama);
        llama_context_params cp = llama_context_default_params();
        cp.embeddings = true;
        // CLS pooling makes the sequence's embedding the first token's state, the value
        // firstTokenState is compared with.
        cp.pooling_type = LLAMA_POOLING_TYPE_CLS;
        cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
        // An encoder needs the whole sequence in one micro-batch, so 512 tokens is the limit for
        // every row of firstTokenStateMatches.
        cp.n_ctx = cp.n_batch = cp.n_ubatch = 512;
        cp.n_threads = cp.n_threads_batch = 2;
        m_ctx = llama_init_from_model(m_llama, cp);
        QVERIFY(m_ctx);
    }

    void cleanupTestCase()
    {
        // Runs after a failed initTestCase as well, hence the null checks. The context goes first
        // because it uses the model.
        if (m_ctx)
            llama_free(m_ctx);
        if (m_llama)
            llama_model_free(m_llama);
        llama_backend_free();
    }

    void tokenIdsMatch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("english") << QStringLiteral("Hello world! Let's review the quarterly budget.");
        QTest::newRow("russian") << QStringLiteral("Давайте обсудим квартальный бюджет и сроки проекта.");
        QTest::newRow("mixed") << QStringLiteral("Встреча с клиентом about the API, версия 2.5");
        QTest::newRow("spaces and case") << QStringLiteral("  Multiple   SPACES\tand\nnew lines  ");
        QTest::newRow("punctuation") << QStringLiteral("«Ёлки-палки», — сказал он… (e-mail: a@b.com)");
        QTest::newRow("digits") << QStringLiteral("Call 555-0199 at 14:30 on 2026-12-14");
        QTest::newRow("accents") << QStringLiteral("Grüße aus München, café crème");
        // Even an empty text must give the begin and end tokens; the test reads front() and
        // back().
        QTest::newRow("empty") << QString();
    }

    void tokenIdsMatch()
    {
        QFETCH(QString, text);
        const std::vector<int> ours = m_model->tokenizer().encode(text);
        const std::vector<llama_token> theirs = llamaTokens(text.toUtf8());
        QCOMPARE(ours, std::vector<int>(theirs.begin(), theirs.end()));
        QCOMPARE(ours.front(), XlmRobertaTokenizer::bosId);
        QCOMPARE(ours.back(), XlmRobertaTokenizer::eosId);
    }

    void longTextIsCutTo512Tokens()
    {
        QString text;
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        const std::vector<int> ids = m_model->tokenizer().encode(text, 512);
        QCOMPARE(ids.size(), size_t(512));
        QCOMPARE(ids.back(), XlmRobertaTokenizer::eosId);
        const std::vector<llama_token> full = llamaTokens(text.toUtf8());
        QVERIFY(full.size() > 512);
        // The cut keeps the first 511 tokens and puts the end token in place 512, so only those
        // 511 can equal the uncut list.
        QCOMPARE(std::vector<int>(ids.begin(), ids.end() - 1), std::vector<int>(full.begin(), full.begin() + 511));
    }

    void firstTokenStateMatches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short english") << QStringLiteral("Hello world");
        QTest::newRow("russian") << QStringLiteral("Мы договорились перенести релиз на следующую неделю.");
        QTest::newRow("only special tokens") << QString();
        QString longText;
        for (int i = 0; i < 120; ++i)
            longText += QStringLiteral("token%1 ").arg(i);
        QTest::newRow("hundreds of tokens") << longText;
    }

    void firstTokenStateMatches()
    {
        QFETCH(QString, text);
        const std::vector<int> ids = m_model->tokenizer().encode(text);
        Result<std::vector<float>> ours = m_model->firstTokenState(ids);
        QVERIFY(ours.ok());
        const std::vector<float> theirs = llamaFirstState(ids);
        QCOMPARE(ours->size(), size_t(m_model->config().hiddenSize));
        QCOMPARE(theirs.size(), ours->size());
        double diff = 0, norm = 0;
        for (size_t i = 0; i < theirs.size(); ++i) {
            diff += double((*ours)[i] - theirs[i]) * ((*ours)[i] - theirs[i]);
            norm += double(theirs[i]) * theirs[i];
        }
        // Length of the difference relative to llama.cpp's vector: with norm 100, a diff of 1e-6
        // gives sqrt(1e-8) = 1e-4, the limit.
        const double relative = std::sqrt(diff / norm);
        qInfo("relative difference %.3g", relative);
        // norm is the squared length. It is checked before the ratio, which means nothing for a
        // vector near zero.
        QVERIFY2(norm > 1.0, "llama.cpp's vector is degenerate");
        QVERIFY2(relative <= 1e-4, qPrintable(QStringLiteral("relative difference %1").arg(relative)));
    }
};

QTEST_GUILESS_MAIN(TstXlmrLlama)
#include "tst_xlmrllama.moc"
