#pragma once

#include <QString>
#include <QUrl>

/**
 * @brief Where the whisper.cpp model file of each catalogue id lives on disk and where it is
 * published on the model hub. Layout: Documents/huggingface/models/<hub repository>/<model id>/<file>;
 * a model counts as downloaded when its file is inside its folder. The downloads themselves belong
 * to the model-management code; this only answers where.
 */
class SpeechModelFiles
{
public:
    SpeechModelFiles() = delete;

    /** @brief The hub repository under which the local model folders are kept. */
    static constexpr const char *modelsRepository = "ggerganov/whisper.cpp";

    /** @brief The folder holding one sub-folder per model id. */
    [[nodiscard]] static QString modelsDirectory();

    /** @brief The folder of @p modelId (also for ids outside the catalogue). */
    [[nodiscard]] static QString modelFolder(const QString &modelId);

    /** @brief The ggml file name for a catalogue id; empty for an unknown id. */
    [[nodiscard]] static QString modelFileName(const QString &modelId);

    /** @brief The model file's full path; empty for an unknown id. */
    [[nodiscard]] static QString modelFilePath(const QString &modelId);

    /** @brief True when the model file exists in its folder. */
    [[nodiscard]] static bool isDownloaded(const QString &modelId);

    /** @brief The address of the model file on the hub (bundle value "ModelHubURL"); invalid for an unknown id. */
    [[nodiscard]] static QUrl downloadUrl(const QString &modelId);

    /**
     * @brief Removes what a download of @p modelId that did not finish left behind: its partial
     * file and, once nothing else is in them, the model's folder and the empty folders above it up
     * to the documents folder. A complete model file stays, and so does everything else.
     */
    static void removeDownloadLeftovers(const QString &modelId);

    /**
     * @brief The same for every catalogue model, at start: the partial files and empty folders of
     * downloads that a quit, a crash or a kill cut short. Call it only while no download runs.
     */
    static void sweepDownloadLeftovers();
};
