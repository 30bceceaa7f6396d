#pragma once

#include <QSet>
#include <QString>

#include <optional>

/**
 * @brief The user's settings as offered to other code through the dependency registry.
 *
 * Assigning through this interface has exactly the effect of assigning the setting on the store
 * itself (write to disk and log line). Read and assign on the GUI thread only.
 */
class SettingsProviding
{
public:
    virtual ~SettingsProviding() = default;

    [[nodiscard]] virtual QString selectedModelId() const = 0;
    virtual void setSelectedModelId(const QString &id) = 0;
    [[nodiscard]] virtual QString selectedOllamaModel() const = 0;
    virtual void setSelectedOllamaModel(const QString &model) = 0;
    [[nodiscard]] virtual std::optional<QString> selectedLocalModelFilename() const = 0;
    virtual void setSelectedLocalModelFilename(const std::optional<QString> &fileName) = 0;
    [[nodiscard]] virtual std::optional<QString> selectedMicrophoneUID() const = 0;
    virtual void setSelectedMicrophoneUID(const std::optional<QString> &uid) = 0;
    [[nodiscard]] virtual bool isSuggestionsEnabled() const = 0;
    virtual void setIsSuggestionsEnabled(bool enabled) = 0;
    [[nodiscard]] virtual QSet<QString> selectedSuggestionTypes() const = 0;
    virtual void setSelectedSuggestionTypes(const QSet<QString> &types) = 0;
    [[nodiscard]] virtual bool ragEnabled() const = 0;
    [[nodiscard]] virtual bool ragAutoIndex() const = 0;
    [[nodiscard]] virtual bool calendarEnabled() const = 0;
    [[nodiscard]] virtual bool autoDetectMeeting() const = 0;
    [[nodiscard]] virtual QSet<QString> selectedCalendarIds() const = 0;
    [[nodiscard]] virtual QString selectedLanguage() const = 0;
    virtual void setSelectedLanguage(const QString &code) = 0;
};
