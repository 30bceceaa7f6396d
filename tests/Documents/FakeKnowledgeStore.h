#pragma once

#include "DocumentEmbedding.h"
#include "DocumentVectorStore.h"
#include "Installed.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <functional>

/**
 * An in-memory vector store and embedding model behaving as the knowledge base's do towards the
 * document indexer: the store must be opened first, refuses a repeated (document, chunk index)
 * after it has already added the vector row, and deletes a document's vectors and rows together.
 */
class FakeVectorStore : public DocumentVectorStore
{
public:
    Result<void> initialize() override
    {
        QMutexLocker lock(&mutex);
        ++initializeCalls;
        if (failOpen)
            return Error{Error::Kind::Io, "db", "Vector database error: cannot open"};
        open = true;
        return {};
    }
    Result<void> insert(const DocumentChunk &chunk, const QList<float> &embedding) override
    {
        QMutexLocker lock(&mutex);
        if (!open)
            return ragNotInitialized();
        vectors.append({chunk.documentId, embedding});
        const auto key = qMakePair(chunk.documentId, chunk.chunkIndex);
        if (rows.contains(key))
            return Error{Error::Kind::Io, "db", "Vector database error: UNIQUE constraint failed"};
        rows.insert(key, chunk);
        insertOrder.append(chunk.documentId);
        return {};
    }
    Result<void> deleteDocument(const QString &documentId) override
    {
        QMutexLocker lock(&mutex);
        if (!open)
            return ragNotInitialized();
        vectors.removeIf([&](const QPair<QString, QList<float>> &v) { return v.first == documentId; });
        for (auto it = rows.begin(); it != rows.end();)
            it = it.key().first == documentId ? rows.erase(it) : std::next(it);
        return {};
    }

    QList<DocumentChunk> chunksOf(const QString &documentId)
    {
        QMutexLocker lock(&mutex);
        QList<DocumentChunk> found;
        for (const DocumentChunk &c : std::as_const(rows))
            if (c.documentId == documentId)
                found.append(c);
        return found;
    }
    int vectorsOf(const QString &documentId)
    {
        QMutexLocker lock(&mutex);
        return int(std::count_if(vectors.cbegin(), vectors.cend(), [&](const auto &v) { return v.first == documentId; }));
    }

    QMutex mutex;
    bool open = false;
    bool failOpen = false;
    int initializeCalls = 0;
    QList<QPair<QString, QList<float>>> vectors;
    QMap<QPair<QString, int>, DocumentChunk> rows;
    QStringList insertOrder;
};

class FakeEmbedding : public DocumentEmbedding
{
public:
    bool checkModelAvailable() override { return available; }
    Result<QList<float>> embed(const QString &text) override
    {
        const int call = ++calls;
        if (hook)
            hook(call);
        if (call == failAtCall)
            return Error{Error::Kind::Internal, "embed", "Embedding generation failed: test failure"};
        QList<float> vector(dimensions, 0.0f);
        vector[0] = float(text.size());
        if (wrongDimensions)
            vector.removeLast();
        return vector;
    }

    std::atomic_bool available = true;
    std::atomic_int calls = 0;
    std::atomic_int failAtCall = -1;
    std::atomic_bool wrongDimensions = false;
    /** Runs on the indexer's thread before each embedding, with the call's number from 1. */
    std::function<void(int)> hook;
};

/** Installs a fresh store and model for one test; removes them afterwards. */
struct InstalledKnowledge
{
    FakeVectorStore store;
    FakeEmbedding embedding;
    InstalledKnowledge()
    {
        Installed<DocumentVectorStore>::set(&store);
        Installed<DocumentEmbedding>::set(&embedding);
    }
    ~InstalledKnowledge()
    {
        Installed<DocumentVectorStore>::set(nullptr);
        Installed<DocumentEmbedding>::set(nullptr);
    }
};
