/*
 * Loads the vec0 extension into an in-memory SQLite database and checks a nearest-neighbour query
 * and the refusal of a vector of the wrong length. Each test gets a fresh connection from init()
 * and creates its own table. Statements must be finalized before cleanup(), because
 * sqlite3_close() does not close a connection that still has some.
 */
#include <QtTest>

#include <sqlite3.h>

#include <cmath>
#include <random>
#include <vector>

// Debian's SQLite loads the vec0 extension and answers nearest-neighbour queries.
class TstSqliteVec : public QObject
{
    Q_OBJECT

private:
    sqlite3 *m_db = nullptr;

    // Draws normally distributed components, which favours no direction, and divides them by the
    // length: (3, 4) has the sum 25 and becomes (0.6, 0.8).
    static std::vector<float> randomUnitVector(std::mt19937 &rng)
    {
        std::normal_distribution<float> normal;
        std::vector<float> v(768);
        double sum = 0;
        for (float &x : v) {
            x = normal(rng);
            sum += double(x) * x;
        }
        for (float &x : v)
            x = float(x / std::sqrt(sum));
        return v;
    }

private slots:
    void init()
    {
        QCOMPARE(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        // SQLite keeps extension loading off by default, and the setting belongs to the
        // connection.
        QCOMPARE(sqlite3_enable_load_extension(m_db, 1), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_load_extension(m_db, QUILM_VEC0, "sqlite3_vec_init", &error);
        // Copied before the buffer is freed; the pointer stays null when loading succeeds.
        const QString message = QString::fromUtf8(error ? error : "");
        sqlite3_free(error);
        QVERIFY2(rc == SQLITE_OK, qPrintable(message));
    }

    void cleanup()
    {
        sqlite3_close(m_db);
        m_db = nullptr;
    }

    void knnFindsNearestVectors()
    {
        QCOMPARE(sqlite3_exec(m_db, "CREATE VIRTUAL TABLE chunks USING vec0(embedding float[768])", nullptr, nullptr, nullptr), SQLITE_OK);

        std::mt19937 rng(7);
        std::vector<std::vector<float>> vectors;
        sqlite3_stmt *insert = nullptr;
        QCOMPARE(sqlite3_prepare_v2(m_db, "INSERT INTO chunks(rowid, embedding) VALUES (?, ?)", -1, &insert, nullptr), SQLITE_OK);
        for (int i = 0; i < 200; ++i) {
            vectors.push_back(randomUnitVector(rng));
            // Row ids start at 1, so vectors[41] is stored as row 42.
            sqlite3_bind_int64(insert, 1, i + 1);
            // SQLITE_STATIC makes no copy, so the floats must stay alive until the step has run.
            sqlite3_bind_blob(insert, 2, vectors.back().data(), int(vectors.back().size() * sizeof(float)), SQLITE_STATIC);
            QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
            // A stepped statement must be reset before new values can be bound.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);

        std::vector<float> query = vectors[41];
        // Moves the query by about 0.01, so row 42 remains nearest and within the 0.05 checked
        // below, while random unit vectors of this size lie roughly 1.4 apart.
        query[0] += 0.01f;
        sqlite3_stmt *knn = nullptr;
        QCOMPARE(sqlite3_prepare_v2(m_db, "SELECT rowid, distance FROM chunks WHERE embedding MATCH ? AND k = ? ORDER BY distance",
                                    -1, &knn, nullptr), SQLITE_OK);
        sqlite3_bind_blob(knn, 1, query.data(), int(query.size() * sizeof(float)), SQLITE_STATIC);
        sqlite3_bind_int(knn, 2, 3);
        QList<qint64> ids;
        QList<double> distances;
        while (sqlite3_step(knn) == SQLITE_ROW) {
            ids.append(sqlite3_column_int64(knn, 0));
            distances.append(sqlite3_column_double(knn, 1));
        }
        sqlite3_finalize(knn);

        QCOMPARE(ids.size(), 3);
        QCOMPARE(ids.first(), 42);
        QVERIFY(distances[0] < 0.05);
        QVERIFY(distances[0] <= distances[1] && distances[1] <= distances[2]);
    }

    void wrongDimensionIsRejected()
    {
        QCOMPARE(sqlite3_exec(m_db, "CREATE VIRTUAL TABLE chunks USING vec0(embedding float[768])", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt *insert = nullptr;
        QCOMPARE(sqlite3_prepare_v2(m_db, "INSERT INTO chunks(rowid, embedding) VALUES (1, ?)", -1, &insert, nullptr), SQLITE_OK);
        const float tooShort[4] = {1, 0, 0, 0};
        sqlite3_bind_blob(insert, 1, tooShort, sizeof(tooShort), SQLITE_STATIC);
        // Preparing and binding accept the four floats; the mismatch with 768 only surfaces when
        // the row is inserted.
        QVERIFY(sqlite3_step(insert) != SQLITE_DONE);
        sqlite3_finalize(insert);
    }
};

QTEST_GUILESS_MAIN(TstSqliteVec)
#include "tst_sqlite_vec.moc"
