#pragma once

#include "Result.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

/**
 * @brief Fetches named files of a model hub repository into a local folder, once. Only the files
 * asked for are fetched (never pickles or code); each is streamed to a temporary file, its HTTP
 * status checked, and renamed into place only when complete, so an interrupted download never
 * passes for a model file. A transfer that stalls (no byte for the stall bound) is taken up again
 * where it stopped, with a range request (from the start when the hub ignores the range), for as
 * long as the process runs: a slow or stuck line never ends a download half-way. No file grows past
 * its size (its limit, or the length the hub announces, whichever is smaller): an endless or
 * oversized answer is stopped there with the error "hub.tooLarge". The transfer reads through a
 * bounded buffer. Blocking; call it off the GUI thread.
 *
 * Its errors say where the fault lies: "hub.network" (the hub could not be reached or the line
 * failed), "hub.http" (the hub refused, with its status), "hub.write" and "hub.folder" (the disk).
 */
class ModelHubClient
{
public:
    /** @brief How long a transfer may go without a byte before it is taken up again. */
    static constexpr int defaultStallTimeoutMs = 60000;

    /** @brief A client of the hub at @p hubUrl (normally defaultHubUrl()). */
    explicit ModelHubClient(QString hubUrl, int stallTimeoutMs = defaultStallTimeoutMs);

    /** @brief The bundle value "ModelHubURL", else the public hub, as for the other model downloads. */
    [[nodiscard]] static QString defaultHubUrl();
    /** @brief The most bytes each named file may have; a file not named has no limit of its own. */
    void setSizeLimits(QHash<QString, qint64> limits) { m_sizeLimits = std::move(limits); }
    /** @brief The most bytes the transfer holds in memory at a time. */
    static constexpr qint64 readBufferBytes = 1024 * 1024;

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
    QHash<QString, qint64> m_sizeLimits;
};
