#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>
#include <functional>

/**
 * @brief Fetches named files of a model hub repository into a local folder, once. Only the files
 * asked for are fetched (never pickles or code); each is streamed to a temporary file, its HTTP
 * status checked, and renamed into place only when complete, so an interrupted download never
 * passes for a model file. Blocking; call it off the GUI thread.
 */
class ModelHubClient
{
public:
    /** @brief A client of the hub at @p hubUrl (normally the bundle value "ModelHubURL"). */
    explicit ModelHubClient(QString hubUrl);

    /**
     * @brief Called on the downloading thread as a file arrives: @p received bytes of @p total
     * (-1 while the hub has not told the length); first with 0 when the file's download begins.
     */
    using Progress = std::function<void(const QString &file, qint64 received, qint64 total)>;

    /** @brief Downloads every file of @p files missing from @p folder from @p repository's main revision. */
    [[nodiscard]] Result<void> ensureFiles(const QString &repository, const QStringList &files, const QString &folder,
                                           const Progress &progress = {}) const;

    /** @brief Ends every running and later download of this process (at quit). */
    static void abortAll();

private:
    [[nodiscard]] Result<void> download(const QString &repository, const QString &file, const QString &target,
                                        const Progress &progress) const;

    QString m_hubUrl;
};
