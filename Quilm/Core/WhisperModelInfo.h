#pragma once

#include <QList>
#include <QString>
#include <optional>

/** @brief One speech model the user can choose, with the texts the settings page shows. */
struct WhisperModelInfo
{
    /** @brief Languages a model understands; the raw value is the display text. */
    enum class LanguageSupport {
        Multilingual,
        EnglishOnly,
    };

    QString id;
    QString displayName;
    /** @brief The download's size as the English settings page shows it, "~148 MB" (decimal units). */
    QString sizeDescription;
    /** @brief The size in bytes of the model file the download fetches. */
    qint64 sizeBytes = 0;
    int qualityLevel = 1;
    QString subtitle;
    LanguageSupport languageSupport = LanguageSupport::Multilingual;
    QString description;

    /** @brief "99 languages" or "English only". */
    [[nodiscard]] static QString rawValue(LanguageSupport support);

    /** @brief The five models, fastest first. */
    [[nodiscard]] static const QList<WhisperModelInfo> &availableModels();

    /** @brief The model chosen when the user has not picked one. */
    static const QString defaultModelId;

    /** @brief The entry whose id is exactly @p id (case-sensitive), or none. */
    [[nodiscard]] static std::optional<WhisperModelInfo> model(const QString &id);
};
