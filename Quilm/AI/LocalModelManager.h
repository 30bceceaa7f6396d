#pragma once

#include "Result.h"
#include "SharedInstance.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>
#include <optional>

class FileDownload;

/** @brief One downloadable language-model file of the catalogue. */
struct LocalModelInfo
{
    QString id;          ///< hub repository, "owner/name"
    QString filename;    ///< the file in the repository and in the models folder
    QString displayName; ///< also the key of the download state and errors
    qint64 sizeBytes = 0; ///< the download's size, roughly
    int ramMinGB = 0;     ///< memory it needs, in whole gigabytes
    int ramMaxGB = 0;
    int qualityLevel = 1;
    QString subtitle;
    QString description;

    /** @brief The three files, in display and preference order. */
    [[nodiscard]] static const QList<LocalModelInfo> &recommendedModels();
    /** @brief The hub's file address; invalid when the id or the file name is not safe to use. */
    [[nodiscard]] QUrl downloadURL() const;
    /** @brief Whether @p id is "owner/name" of plain name characters. */
    [[nodiscard]] static bool isSafeRepositoryId(const QString &id);
    /** @brief Whether @p filename is one plain path component ending in ".gguf". */
    [[nodiscard]] static bool isSafeFilename(const QString &filename);
    [[nodiscard]] QVariantMap toVariant() const;
};

/** @brief Why the AI features cannot run. */
enum class AIReadinessIssue {
    noModelInstalled,
};

/**
 * @brief The language-model files in the "Models" folder of the data folder: which are installed,
 * which one the server loads, and their download, cancellation and deletion. GUI thread only.
 */
class LocalModelManager : public QObject, public SharedInstance<LocalModelManager>
{
    Q_OBJECT
    /** @brief File names of the installed ".gguf" files, in listing order. */
    Q_PROPERTY(QStringList installedModels READ installedModels NOTIFY installedModelsChanged)
    /** @brief The installed files that are no catalogue entry's (put there by hand), in listing order. */
    Q_PROPERTY(QStringList otherInstalledModels READ otherInstalledModels NOTIFY installedModelsChanged)
    /** @brief Fraction 0...1 of the running download. */
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    /** @brief Display name of the entry being downloaded; empty when none. */
    Q_PROPERTY(QString downloadingModel READ downloadingModelText NOTIFY downloadingModelChanged)
    /** @brief Error per catalogue entry, keyed by display name: a string-table key or a plain message. */
    Q_PROPERTY(QVariantMap modelError READ modelErrorMap NOTIFY modelErrorChanged)
    /** @brief The catalogue as maps for the views. */
    Q_PROPERTY(QVariantList catalogue READ catalogue CONSTANT)
    /** @brief The file the server would load next: the choice if installed, else by catalogue order. */
    Q_PROPERTY(QString effectiveSelectedModel READ effectiveSelectedModel NOTIFY effectiveSelectedModelChanged)
    /** @brief The models folder, for the views' footer. */
    Q_PROPERTY(QString modelsDirectory READ modelsDirectory CONSTANT)

public:
    explicit LocalModelManager(QObject *parent = nullptr);
    /** @brief A manager of another folder (tests). */
    explicit LocalModelManager(const QString &modelsDirectory, QObject *parent = nullptr);
    ~LocalModelManager() override;

    [[nodiscard]] QStringList installedModels() const { return m_installedModels; }
    [[nodiscard]] QStringList otherInstalledModels() const;
    [[nodiscard]] double downloadProgress() const { return m_downloadProgress; }
    [[nodiscard]] std::optional<QString> downloadingModel() const { return m_downloadingModel; }
    [[nodiscard]] QString downloadingModelText() const { return m_downloadingModel.value_or(QString()); }
    [[nodiscard]] QHash<QString, QString> modelError() const { return m_modelError; }
    [[nodiscard]] QVariantMap modelErrorMap() const;
    [[nodiscard]] QVariantList catalogue() const;
    [[nodiscard]] QString effectiveSelectedModel() const;
    [[nodiscard]] QString modelsDirectory() const { return m_modelsDirectory; }

    /** @brief Relists the models folder. */
    Q_INVOKABLE void refreshInstalledModels();
    /** @brief Path of the file the server should load, or none. */
    [[nodiscard]] std::optional<QString> selectedModelPath() const;
    [[nodiscard]] std::optional<QString> effectiveSelectedFilename() const;

    /**
     * @brief Downloads @p model's file into the models folder; a cancellation gives Kind::Cancelled.
     * One at a time: while another runs this fails at once with the code "busy" and changes nothing.
     */
    QFuture<Result<void>> downloadModel(const LocalModelInfo &model);
    /** @brief Stops the running download. */
    Q_INVOKABLE void cancelDownload();
    /** @brief Removes @p filename from the models folder. */
    Result<void> deleteModel(const QString &filename);

    // What the settings section does with its buttons.
    /** @brief Starts the download of catalogue entry @p id; a failure lands in modelError. */
    Q_INVOKABLE void startDownload(const QString &id);
    /** @brief Deletes the file of catalogue entry @p id; a failure lands in modelError. */
    Q_INVOKABLE void deleteCatalogueModel(const QString &id);
    /** @brief Chooses the file of entry @p id when it is installed and not being downloaded. */
    Q_INVOKABLE void selectModel(const QString &id);
    /** @brief Removes the error shown for @p displayName. */
    Q_INVOKABLE void dismissError(const QString &displayName);
    void setModelError(const QString &displayName, const QString &text);

Q_SIGNALS:
    void installedModelsChanged();
    void downloadProgressChanged();
    void downloadingModelChanged();
    void modelErrorChanged();
    void effectiveSelectedModelChanged();

private:
    static LocalModelManager *makeShared();
    friend class SharedInstance<LocalModelManager>;
    void setDownloadState(std::optional<QString> name, double progress);
    static std::optional<LocalModelInfo> entry(const QString &id);

    QString m_modelsDirectory;
    QStringList m_installedModels;
    double m_downloadProgress = 0;
    std::optional<QString> m_downloadingModel;
    QHash<QString, QString> m_modelError;
    QPointer<FileDownload> m_download;
};

/** @brief The language-model files for QML, the shared instance. */
struct LocalModelManagerQml
{
    Q_GADGET
    QML_FOREIGN(LocalModelManager)
    QML_NAMED_ELEMENT(LocalModelManager)
    QML_SINGLETON

public:
    static LocalModelManager *create(QQmlEngine *, QJSEngine *) { return LocalModelManager::qmlInstance(); }
};
