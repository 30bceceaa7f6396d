#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>
#include <functional>

/**
 * @brief Fetches named files of a model hub repository into a local folder, once. Only the files
 * asked for are fetched (never pickles or code); each is streamed to a temporary file, its HTTP
 * status checked, and renamed into place only when complete, so an interrupted download never
 * passes for a model file. A transfer that stalls (no byte for the stall bound) is taken up again
 * where it stopped, with a range request (from the start when the hub ignores the range), for as
 * long as the process runs: a slow or stuck line never ends a download half-way. Blocking; call it
 * off the GUI thread.
 */
class ModelHubClient
{
public:
    /** @brief How long a transfer may go without a byte before it is taken up again. */
    static constexpr int defaultStallTimeoutMs = 60000;

    /** @brief A client of the hub at @p hubUrl (normally the bundle value "ModelHubURL"). */
    explicit ModelHubClient(QString hubUrl, int stallTimeoutMs = defaultStallTimeoutMs);

    /**
     * @brief Called on the downloading thread as a file arrives: @p received bytes of @p total
     * (-1 while the hub has not told the length) as they are written; first with 0 when the file's
     * download begins (and again when a hub that ignored a range sends the file from the start).
     */
    using Progress = std::function<void(const QString &file, qint64 received, qint64 total)>;

    /** @brief Downloads every file of @p files missing from @p folder from @p repository's main revision. */
    [[nodiscard]] Result<void> ensureFiles(const QString &repository, const QStringList &files, const QString &folder,
                                           const Progress &progress = {}) const;

    /**
     * @brief Ends every running and later download of this process (at quit): each returns a
     * "hub.cancelled" error and leaves nothing of the file behind.
     */
    static void abortAll();
    /** @brief Whether a download of this process is running (its temporary file not yet removed or renamed). */
    [[nodiscard]] static bool isAnyRunning();

private:
    [[nodiscard]] Result<void> download(const QString &repository, const QString &file, const QString &target,
                                        const Progress &progress) const;

    QString m_hubUrl;
    int m_stallTimeoutMs;
};
