#pragma once

#include "SharedInstance.h"

#include "SettingsProviding.h"
#include "WhisperModelInfo.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/**
 * @brief The one store of the user's settings, kept in a typed JSON file
 * (normally ~/.config/Quilm/settings.json).
 *
 * The file is read once, at construction; every assignment writes the whole file again through a
 * temporary file and a rename, even when the value did not change. A stored value of the wrong
 * type reads as the setting's default. A file that cannot be read or parsed is renamed aside
 * ("settings.json.damaged-<time>") and the defaults are used, so it is never overwritten; the
 * window tells the user (damagedFileProblem, damagedFileAside). When even the rename fails (a
 * read-only folder), each later write tries it again first and, while it fails, writes nothing and
 * reports a save error.
 *
 * Other subsystems keep a few keys of their own in the same file through value()/setValue()/
 * remove(). GUI thread only.
 */
class SettingsManager : public QObject, public SettingsProviding, public SharedInstance<SettingsManager>
{
    Q_OBJECT

    /** @brief Id of the speech model loaded at start. */
    Q_PROPERTY(QString selectedModelId READ selectedModelId WRITE setSelectedModelId NOTIFY selectedModelIdChanged)
    Q_PROPERTY(QString selectedOllamaModel READ selectedOllamaModel WRITE setSelectedOllamaModel NOTIFY selectedOllamaModelChanged)
    /** @brief File name of the local language model; empty for none (automatic choice). */
    Q_PROPERTY(QString selectedLocalModelFilename READ selectedLocalModelFilenameText WRITE setSelectedLocalModelFilenameText NOTIFY selectedLocalModelFilenameChanged)
    Q_PROPERTY(bool isSuggestionsEnabled READ isSuggestionsEnabled WRITE setIsSuggestionsEnabled NOTIFY isSuggestionsEnabledChanged)
    /** @brief Suggestion category names (order carries no meaning; sorted here). */
    Q_PROPERTY(QStringList selectedSuggestionTypes READ selectedSuggestionTypesList WRITE setSelectedSuggestionTypesList NOTIFY selectedSuggestionTypesChanged)
    /** @brief Audio source name of the chosen microphone; empty for the system default. */
    Q_PROPERTY(QString selectedMicrophoneUID READ selectedMicrophoneUIDText WRITE setSelectedMicrophoneUIDText NOTIFY selectedMicrophoneUIDChanged)
    /** @brief Interface language code; "ru" means Russian, anything else English. */
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)
    Q_PROPERTY(bool ragEnabled READ ragEnabled WRITE setRagEnabled NOTIFY ragEnabledChanged)
    Q_PROPERTY(bool ragAutoIndex READ ragAutoIndex WRITE setRagAutoIndex NOTIFY ragAutoIndexChanged)
    Q_PROPERTY(bool calendarEnabled READ calendarEnabled WRITE setCalendarEnabled NOTIFY calendarEnabledChanged)
    Q_PROPERTY(bool autoDetectMeeting READ autoDetectMeeting WRITE setAutoDetectMeeting NOTIFY autoDetectMeetingChanged)
    Q_PROPERTY(QStringList selectedCalendarIds READ selectedCalendarIdsList WRITE setSelectedCalendarIdsList NOTIFY selectedCalendarIdsChanged)
    /** @brief X keycode of the push-to-talk key of quick dictation (Right Ctrl by default). */
    Q_PROPERTY(int pushToTalkKeycode READ pushToTalkKeycode WRITE setPushToTalkKeycode NOTIFY pushToTalkKeycodeChanged)
    /** @brief Why the last change could not be written to disk; empty once a write succeeds. */
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    /** @brief Why the settings file could not be read at start; empty when it was read (or absent). */
    Q_PROPERTY(QString damagedFileProblem READ damagedFileProblem NOTIFY damagedFileChanged)
    /** @brief Where the unreadable file was kept; empty while it could not be moved aside. */
    Q_PROPERTY(QString damagedFileAside READ damagedFileAside NOTIFY damagedFileChanged)

public:
    /** @brief The storage keys of the thirteen settings. */
    struct Keys
    {
        static constexpr const char *selectedModel = "selectedWhisperModel";
        static constexpr const char *selectedOllamaModel = "selectedOllamaModel";
        static constexpr const char *selectedLocalModel = "selectedLocalModelFilename";
        static constexpr const char *suggestionsEnabled = "suggestionsEnabled";
        static constexpr const char *selectedSuggestionTypes = "selectedSuggestionTypes";
        static constexpr const char *selectedMicrophoneUID = "selectedMicrophoneUID";
        static constexpr const char *selectedLanguage = "selectedInterfaceLanguage";
        static constexpr const char *ragEnabled = "ragEnabled";
        static constexpr const char *ragAutoIndex = "ragAutoIndex";
        static constexpr const char *calendarEnabled = "calendarEnabled";
        static constexpr const char *autoDetectMeeting = "autoDetectMeeting";
        static constexpr const char *selectedCalendarIds = "selectedCalendarIds";
        static constexpr const char *pushToTalkKeycode = "dictationPushToTalkKeycode";
    };

    static constexpr const char *defaultModelId = "openai_whisper-base";
    static constexpr const char *defaultOllamaModel = "qwen3:4b";
    static constexpr const char *defaultLanguage = "en";
    static constexpr const char *defaultSuggestionType = "info";
    /** @brief Right Ctrl on the usual evdev keymap. */
    static constexpr int defaultPushToTalkKeycode = 105;

    /** @brief Loads the settings from @p filePath (nothing is written until a setting is assigned). */
    explicit SettingsManager(const QString &filePath, QObject *parent = nullptr);


    /** @brief ~/.config/Quilm/settings.json (under the test location in test mode). */
    [[nodiscard]] static QString defaultFilePath();
    [[nodiscard]] QString filePath() const { return m_filePath; }

    [[nodiscard]] QString selectedModelId() const override { return m_selectedModelId; }
    void setSelectedModelId(const QString &id) override;
    /**
     * @brief The catalogue entry of selectedModelId(); for an id the catalogue does not know, the
     * default model's entry, and failing that the catalogue's first (smallest) one.
     */
    [[nodiscard]] WhisperModelInfo selectedModel() const;
    /** @brief Chooses @p model: its id becomes selectedModelId(), written and logged as any assignment. */
    void selectModel(const WhisperModelInfo &model);
    /** @brief Whether @p model's id is selectedModelId(). */
    [[nodiscard]] bool isSelected(const WhisperModelInfo &model) const { return model.id == m_selectedModelId; }
    [[nodiscard]] QString selectedOllamaModel() const override { return m_selectedOllamaModel; }
    void setSelectedOllamaModel(const QString &model) override;
    [[nodiscard]] std::optional<QString> selectedLocalModelFilename() const override { return m_selectedLocalModelFilename; }
    void setSelectedLocalModelFilename(const std::optional<QString> &fileName) override;
    [[nodiscard]] std::optional<QString> selectedMicrophoneUID() const override { return m_selectedMicrophoneUID; }
    void setSelectedMicrophoneUID(const std::optional<QString> &uid) override;
    [[nodiscard]] bool isSuggestionsEnabled() const override { return m_isSuggestionsEnabled; }
    void setIsSuggestionsEnabled(bool enabled) override;
    [[nodiscard]] QSet<QString> selectedSuggestionTypes() const override { return m_selectedSuggestionTypes; }
    void setSelectedSuggestionTypes(const QSet<QString> &types) override;
    [[nodiscard]] bool ragEnabled() const override { return m_ragEnabled; }
    void setRagEnabled(bool enabled);
    [[nodiscard]] bool ragAutoIndex() const override { return m_ragAutoIndex; }
    void setRagAutoIndex(bool enabled);
    [[nodiscard]] bool calendarEnabled() const override { return m_calendarEnabled; }
    void setCalendarEnabled(bool enabled);
    [[nodiscard]] bool autoDetectMeeting() const override { return m_autoDetectMeeting; }
    void setAutoDetectMeeting(bool enabled);
    [[nodiscard]] QSet<QString> selectedCalendarIds() const override { return m_selectedCalendarIds; }
    void setSelectedCalendarIds(const QSet<QString> &ids);
    [[nodiscard]] int pushToTalkKeycode() const { return m_pushToTalkKeycode; }
    /** @brief Stores @p keycode; values outside the X keycode range 8-255 are refused. */
    void setPushToTalkKeycode(int keycode);
    [[nodiscard]] QString selectedLanguage() const override { return m_selectedLanguage; }
    void setSelectedLanguage(const QString &code) override;

    // QML forms of the optional strings (empty = none) and of the sets.
    [[nodiscard]] QString selectedLocalModelFilenameText() const { return m_selectedLocalModelFilename.value_or(QString()); }
    void setSelectedLocalModelFilenameText(const QString &fileName);
    [[nodiscard]] QString selectedMicrophoneUIDText() const { return m_selectedMicrophoneUID.value_or(QString()); }
    void setSelectedMicrophoneUIDText(const QString &uid);
    [[nodiscard]] QStringList selectedSuggestionTypesList() const;
    void setSelectedSuggestionTypesList(const QStringList &types);
    [[nodiscard]] QStringList selectedCalendarIdsList() const;
    void setSelectedCalendarIdsList(const QStringList &ids);

    /**
     * @brief A key owned by another subsystem, as stored (bool, double, QString, QVariantList,
     * QVariantMap); an invalid QVariant when absent. The thirteen settings are not reachable here.
     */
    [[nodiscard]] Q_INVOKABLE QVariant value(const QString &key) const;
    [[nodiscard]] QString saveError() const { return m_saveError; }
    [[nodiscard]] QString damagedFileProblem() const { return m_damagedProblem; }
    [[nodiscard]] QString damagedFileAside() const { return m_damagedAside; }
    /** @brief The user has read the notice about the unreadable file. */
    Q_INVOKABLE void dismissDamagedFile();
    /** @brief Stores @p value (anything QJsonValue::fromVariant takes) under @p key and writes the file. */
    Q_INVOKABLE void setValue(const QString &key, const QVariant &value);
    /** @brief Removes @p key and writes the file. */
    Q_INVOKABLE void remove(const QString &key);

signals:
    void selectedModelIdChanged();
    void selectedOllamaModelChanged();
    void selectedLocalModelFilenameChanged();
    void isSuggestionsEnabledChanged();
    void selectedSuggestionTypesChanged();
    void selectedMicrophoneUIDChanged();
    void selectedLanguageChanged();
    void ragEnabledChanged();
    void ragAutoIndexChanged();
    void calendarEnabledChanged();
    void autoDetectMeetingChanged();
    void selectedCalendarIdsChanged();
    void pushToTalkKeycodeChanged();
    void saveErrorChanged();
    void damagedFileChanged();

private:
    void load();
    void store(const char *key, const QJsonValue &value);
    void storeOptional(const char *key, const std::optional<QString> &value);
    /** Assigns a Boolean setting: notify, write, and log "<label> -> 0/1" unless @p logLabel is null. */
    void assignFlag(bool &field, bool value, void (SettingsManager::*changed)(), const char *key, const char *logLabel);
    [[nodiscard]] bool isSettingKey(const QString &key) const;
    void save();
    void setSaveError(const QString &error);
    /** Renames the unreadable file aside; false (the file left in place) when the rename fails. */
    bool moveDamagedAside();

    QString m_filePath;
    QString m_saveError;
    QString m_damagedProblem;
    QString m_damagedAside;
    /** The unreadable file is still at m_filePath: no write may go there before it is moved. */
    bool m_damagedInPlace = false;
    QJsonObject m_root;

    bool m_calendarEnabled = true;
    bool m_autoDetectMeeting = true;
    QSet<QString> m_selectedCalendarIds;
    bool m_ragEnabled = true;
    bool m_ragAutoIndex = true;
    QString m_selectedLanguage = QString::fromLatin1(defaultLanguage);
    std::optional<QString> m_selectedMicrophoneUID;
    bool m_isSuggestionsEnabled = false;
    QSet<QString> m_selectedSuggestionTypes {QString::fromLatin1(defaultSuggestionType)};
    QString m_selectedModelId = QString::fromLatin1(defaultModelId);
    QString m_selectedOllamaModel = QString::fromLatin1(defaultOllamaModel);
    std::optional<QString> m_selectedLocalModelFilename;
    int m_pushToTalkKeycode = defaultPushToTalkKeycode;

private:
    friend class SharedInstance<SettingsManager>;
    static SettingsManager *makeShared();
};

/** @brief QML's singleton SettingsManager: the shared instance, never a copy of QML's own. */
struct SettingsManagerQml
{
    Q_GADGET
    QML_FOREIGN(SettingsManager)
    QML_NAMED_ELEMENT(SettingsManager)
    QML_SINGLETON

public:
    static SettingsManager *create(QQmlEngine *, QJSEngine *) { return SettingsManager::qmlInstance(); }
};
