/*
 * Keeps the user's settings in memory and mirrors them to one JSON file. The constructor reads the
 * file into a root object and typed fields; from then on a setter updates its field, emits its
 * signal, puts the value in the root object and rewrites the whole file. Values without a typed
 * field live only in the root object and are reached by key through a generic interface that turns
 * away the keys of typed settings. A file that cannot be read is renamed before anything is
 * written in its place, and until that rename succeeds changes stay in memory.
 */
#include "SettingsManager.h"

#include "AppLogger.h"
#include "AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {


// A value of another type counts as missing: for 1 or "true" the result is the fallback, not a
// conversion.
bool readBool(const QJsonObject &root, const char *key, bool fallback)
{
    const QJsonValue v = root.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

QString readString(const QJsonObject &root, const char *key, const QString &fallback)
{
    const QJsonValue v = root.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// Absent, null and non-string values all read as nullopt, which matches storeOptional() removing
// the key for nullopt.
std::optional<QString> readOptionalString(const QJsonObject &root, const char *key)
{
    const QJsonValue v = root.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

/** Every element must be a string; anything else gives nullopt. */
std::optional<QSet<QString>> readStringSet(const QJsonObject &root, const char *key)
{
    const QJsonValue v = root.value(QLatin1String(key));
    if (!v.isArray())
        return std::nullopt;
    // Duplicates merge and an empty array gives an empty set, not nullopt: ["a","a"] gives {a},
    // while ["a",1] gives nullopt for the whole list.
    QSet<QString> result;
    for (const QJsonValue &element : v.toArray()) {
        if (!element.isString())
            return std::nullopt;
        result.insert(element.toString());
    }
    return result;
}

// The iteration order of a QSet is unspecified and can differ between runs. Sorting gives callers
// a steady list and keeps the saved file from changing when the set has not.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QJsonArray toArray(const QSet<QString> &set)
{
    return QJsonArray::fromStringList(sorted(set));
}

} // namespace

// Loading happens inside the constructor, so signals emitted by it reach no listener; state about
// a damaged file has to be read once after construction.
SettingsManager::SettingsManager(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

// The generic location carries no application name of its own, hence the folder in the appended
// path.
QString SettingsManager::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quilm/settings.json");
}

// Fills the fields from the file, or leaves them at their initial values when the file is missing
// or damaged. Values are checked one by one, so a single entry of the wrong type costs only that
// setting.
void SettingsManager::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;

    QJsonParseError error {};
    QJsonDocument document;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        // Two different failures count as damage: text that does not parse, and valid JSON such as
        // [1] whose top level has no keys to read.
        document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        if (error.error != QJsonParseError::NoError)
            problem = error.errorString();
        else if (!document.isObject())
            problem = QStringLiteral("the top level is not an object");
    }

    if (!problem.isEmpty()) {
        // Keep the user's file for inspection; the next save must not write over it.
        m_damagedProblem = problem;
        // Set before the move is tried, because moveDamagedAside() clears it on success. If the
        // move fails, the flag stays and save() tries again.
        m_damagedInPlace = true;
        const bool moved = moveDamagedAside();
        qCWarning(AppLogger::general).noquote()
            << "❌ SettingsManager: cannot read" << m_filePath << "(" + problem + ");"
            << (moved ? "kept aside as " + m_damagedAside : QStringLiteral("could not move it aside"))
            << "- using defaults";
        // The root object stays empty here, so the next successful save writes only what was
        // changed since.
        return;
    }

    // The whole object is kept, not just the known keys, so entries this class does not recognise
    // survive the next save.
    m_root = document.object();
    m_calendarEnabled = readBool(m_root, Keys::calendarEnabled, true);
    m_autoDetectMeeting = readBool(m_root, Keys::autoDetectMeeting, true);
    m_selectedCalendarIds = readStringSet(m_root, Keys::selectedCalendarIds).value_or(QSet<QString>());
    m_ragEnabled = readBool(m_root, Keys::ragEnabled, true);
    m_ragAutoIndex = readBool(m_root, Keys::ragAutoIndex, true);
    m_selectedLanguage = readString(m_root, Keys::selectedLanguage, QString::fromLatin1(defaultLanguage));
    m_selectedMicrophoneUID = readOptionalString(m_root, Keys::selectedMicrophoneUID);
    m_selectedModelId = readString(m_root, Keys::selectedModel, QString::fromLatin1(defaultModelId));
    m_selectedOllamaModel = readString(m_root, Keys::selectedOllamaModel, QString::fromLatin1(defaultOllamaModel));
    m_selectedLocalModelFilename = readOptionalString(m_root, Keys::selectedLocalModel);
    m_isSuggestionsEnabled = readBool(m_root, Keys::suggestionsEnabled, false);
    // toInt() gives 0 for a number that is not whole, so 37.5 fails the range check just as 7 or
    // 256 does, and the field keeps its initial value.
    const QJsonValue keycode = m_root.value(QLatin1String(Keys::pushToTalkKeycode));
    if (keycode.isDouble() && keycode.toInt() >= 8 && keycode.toInt() <= 255)
        m_pushToTalkKeycode = keycode.toInt();
    // An empty list is treated like a missing or malformed one: after loading, at least the
    // default type is selected.
    const auto types = readStringSet(m_root, Keys::selectedSuggestionTypes);
    m_selectedSuggestionTypes = types && !types->isEmpty()
        ? *types
        : QSet<QString> {QString::fromLatin1(defaultSuggestionType)};
}

// Renames the unreadable file within its own folder, which needs no right to read its contents. On
// failure nothing changes and errno holds the reason, which save() reports.
bool SettingsManager::moveDamagedAside()
{
    // The time goes down to milliseconds so that names differ between moves; rename() would
    // silently replace an earlier file of the same name.
    const QString aside = m_filePath + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // A plain rename: a copy could not be trusted to hold what an unreadable file holds.
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) != 0)
        return false;
    m_damagedInPlace = false;
    m_damagedAside = aside;
    emit damagedFileChanged();
    return true;
}

// Clears only what is shown to the user. The flag for a file still in place is left alone, so
// save() keeps refusing to write over it.
void SettingsManager::dismissDamagedFile()
{
    if (m_damagedProblem.isEmpty())
        return;
    m_damagedProblem.clear();
    m_damagedAside.clear();
    emit damagedFileChanged();
}

// Writes the whole root object, not a single key. After a failure the change remains in the root
// object, so the next successful save carries it along.
void SettingsManager::save()
{
    if (m_filePath.isEmpty()) {
        qCWarning(AppLogger::general).noquote() << "❌ SettingsManager: no settings file, change kept in memory only";
        return;
    }
    if (m_damagedInPlace && !moveDamagedAside()) {
        // Never over the file that could not be read: the change holds in memory, and the window says why.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        qCWarning(AppLogger::general).noquote()
            << "❌ SettingsManager: the unreadable" << m_filePath << "still cannot be moved aside (" + reason + ")";
        setSaveError(QStringLiteral("the unreadable settings file could not be moved aside: %1").arg(reason));
        return;
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const Result<void> written = AtomicFile::write(m_filePath, QJsonDocument(m_root).toJson(QJsonDocument::Indented));
    if (!written) {
        qCWarning(AppLogger::general).noquote()
            << "❌ SettingsManager: cannot write" << m_filePath << "-" << written.error().message;
        setSaveError(written.error().message);
        return;
    }
    // A successful write clears the error of an earlier one.
    setSaveError({});
}

// Signals only a real change, so repeated saves with the same result do not notify listeners
// again.
void SettingsManager::setSaveError(const QString &error)
{
    if (m_saveError == error)
        return;
    m_saveError = error;
    emit saveErrorChanged();
}

void SettingsManager::store(const char *key, const QJsonValue &value)
{
    m_root.insert(QLatin1String(key), value);
    save();
}

// For nullopt the key is removed instead of being written as null, so the file then looks as if
// the setting had never been made.
void SettingsManager::storeOptional(const char *key, const std::optional<QString> &value)
{
    if (value)
        m_root.insert(QLatin1String(key), *value);
    else
        m_root.remove(QLatin1String(key));
    save();
}

// Shared path of the boolean setters: the caller passes the field by reference and its change
// signal as a member pointer. The field is set before the signal, so listeners read the new value,
// but the file is written only afterwards. A null label skips the log line.
void SettingsManager::assignFlag(bool &field, bool value, void (SettingsManager::*changed)(), const char *key,
                                 const char *logLabel)
{
    field = value;
    emit(this->*changed)();
    store(key, value);
    if (logLabel)
        qCDebug(AppLogger::general).noquote() << "SettingsManager:" << logLabel << "->" << int(value);
}

void SettingsManager::setSelectedModelId(const QString &id)
{
    m_selectedModelId = id;
    emit selectedModelIdChanged();
    store(Keys::selectedModel, id);
    qCDebug(AppLogger::general).noquote() << "SettingsManager: Whisper model ->" << id;
}

// Resolves the stored id in three steps: the id itself, the default model, then the first
// available one. An unknown id is not corrected in the field or the file. The last step needs a
// non-empty list of models.
WhisperModelInfo SettingsManager::selectedModel() const
{
    if (std::optional<WhisperModelInfo> model = WhisperModelInfo::model(m_selectedModelId))
        return *model;
    if (std::optional<WhisperModelInfo> model = WhisperModelInfo::model(WhisperModelInfo::defaultModelId))
        return *model;
    return WhisperModelInfo::availableModels().first();
}

void SettingsManager::selectModel(const WhisperModelInfo &model)
{
    setSelectedModelId(model.id);
}

void SettingsManager::setSelectedOllamaModel(const QString &model)
{
    m_selectedOllamaModel = model;
    emit selectedOllamaModelChanged();
    store(Keys::selectedOllamaModel, model);
    qCDebug(AppLogger::general).noquote() << "SettingsManager: Ollama model ->" << model;
}

void SettingsManager::setSelectedLocalModelFilename(const std::optional<QString> &fileName)
{
    m_selectedLocalModelFilename = fileName;
    emit selectedLocalModelFilenameChanged();
    storeOptional(Keys::selectedLocalModel, fileName);
    qCDebug(AppLogger::llm).noquote() << "SettingsManager: Local model ->" << fileName.value_or(QStringLiteral("auto"));
}

// nullopt means the system default microphone and removes the key from the file.
void SettingsManager::setSelectedMicrophoneUID(const std::optional<QString> &uid)
{
    m_selectedMicrophoneUID = uid;
    emit selectedMicrophoneUIDChanged();
    storeOptional(Keys::selectedMicrophoneUID, uid);
    qCDebug(AppLogger::audio).noquote() << "SettingsManager: Microphone UID ->" << uid.value_or(QStringLiteral("System Default"));
}

void SettingsManager::setIsSuggestionsEnabled(bool enabled)
{
    assignFlag(m_isSuggestionsEnabled, enabled, &SettingsManager::isSuggestionsEnabledChanged, Keys::suggestionsEnabled, nullptr);
}

// The set is stored as a sorted array. An empty set is accepted here, but load() replaces it with
// the default type at the next start.
void SettingsManager::setSelectedSuggestionTypes(const QSet<QString> &types)
{
    m_selectedSuggestionTypes = types;
    emit selectedSuggestionTypesChanged();
    store(Keys::selectedSuggestionTypes, toArray(types));
}

void SettingsManager::setRagEnabled(bool enabled)
{
    assignFlag(m_ragEnabled, enabled, &SettingsManager::ragEnabledChanged, Keys::ragEnabled, "RAG enabled");
}

void SettingsManager::setRagAutoIndex(bool enabled)
{
    assignFlag(m_ragAutoIndex, enabled, &SettingsManager::ragAutoIndexChanged, Keys::ragAutoIndex, "RAG auto-index");
}

void SettingsManager::setCalendarEnabled(bool enabled)
{
    assignFlag(m_calendarEnabled, enabled, &SettingsManager::calendarEnabledChanged, Keys::calendarEnabled, "Calendar enabled");
}

void SettingsManager::setAutoDetectMeeting(bool enabled)
{
    assignFlag(m_autoDetectMeeting, enabled, &SettingsManager::autoDetectMeetingChanged, Keys::autoDetectMeeting, "Auto-detect meeting");
}

void SettingsManager::setSelectedCalendarIds(const QSet<QString> &ids)
{
    m_selectedCalendarIds = ids;
    emit selectedCalendarIdsChanged();
    store(Keys::selectedCalendarIds, toArray(ids));
    qCDebug(AppLogger::general).noquote() << "SettingsManager: Selected calendars ->" << ids.size();
}

// Accepts the same range as load(), 8 to 255 inclusive, so a saved code is also accepted when read
// back. A value outside it changes nothing and emits no signal.
void SettingsManager::setPushToTalkKeycode(int keycode)
{
    if (keycode < 8 || keycode > 255) {
        qCWarning(AppLogger::general).noquote() << "SettingsManager: Push-to-talk keycode out of range:" << keycode;
        return;
    }
    m_pushToTalkKeycode = keycode;
    emit pushToTalkKeycodeChanged();
    store(Keys::pushToTalkKeycode, keycode);
    qCDebug(AppLogger::general).noquote() << "SettingsManager: Push-to-talk keycode ->" << keycode;
}

void SettingsManager::setSelectedLanguage(const QString &code)
{
    m_selectedLanguage = code;
    emit selectedLanguageChanged();
    store(Keys::selectedLanguage, code);
    qCDebug(AppLogger::general).noquote() << "SettingsManager: Interface language ->" << code;
}

// Text form of the optional setter, where an empty string stands for no choice and so removes the
// key.
void SettingsManager::setSelectedLocalModelFilenameText(const QString &fileName)
{
    setSelectedLocalModelFilename(fileName.isEmpty() ? std::nullopt : std::optional<QString>(fileName));
}

void SettingsManager::setSelectedMicrophoneUIDText(const QString &uid)
{
    setSelectedMicrophoneUID(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
}

QStringList SettingsManager::selectedSuggestionTypesList() const
{
    return sorted(m_selectedSuggestionTypes);
}

// Order and duplicates are lost on the way through the set: b, a, b reads back as a, b.
void SettingsManager::setSelectedSuggestionTypesList(const QStringList &types)
{
    setSelectedSuggestionTypes(QSet<QString>(types.cbegin(), types.cend()));
}

QStringList SettingsManager::selectedCalendarIdsList() const
{
    return sorted(m_selectedCalendarIds);
}

void SettingsManager::setSelectedCalendarIdsList(const QStringList &ids)
{
    setSelectedCalendarIds(QSet<QString>(ids.cbegin(), ids.cend()));
}

// Tells typed settings from free keys. The set is built once, on the first call; a new typed
// setting must be added here, or setValue() and remove() could change its stored value behind its
// field.
bool SettingsManager::isSettingKey(const QString &key) const
{
    static const QSet<QString> keys {
        QLatin1String(Keys::selectedModel), QLatin1String(Keys::selectedOllamaModel),
        QLatin1String(Keys::selectedLocalModel), QLatin1String(Keys::suggestionsEnabled),
        QLatin1String(Keys::selectedSuggestionTypes), QLatin1String(Keys::selectedMicrophoneUID),
        QLatin1String(Keys::selectedLanguage), QLatin1String(Keys::ragEnabled),
        QLatin1String(Keys::ragAutoIndex), QLatin1String(Keys::calendarEnabled),
        QLatin1String(Keys::autoDetectMeeting), QLatin1String(Keys::selectedCalendarIds),
        QLatin1String(Keys::pushToTalkKeycode)};
    return keys.contains(key);
}

// Gives an invalid QVariant both for a missing key and for a typed setting, so a caller cannot
// tell the two apart from the result.
QVariant SettingsManager::value(const QString &key) const
{
    if (isSettingKey(key) || !m_root.contains(key))
        return {};
    return m_root.value(key).toVariant();
}

void SettingsManager::setValue(const QString &key, const QVariant &value)
{
    // The twelve settings go through their setters, or the values in memory would go stale.
    if (isSettingKey(key)) {
        qCWarning(AppLogger::general).noquote() << "❌ SettingsManager: key" << key << "belongs to a setting; not written";
        return;
    }
    // Replaces an existing value under the key and saves at once, with no change signal for the
    // key itself.
    m_root.insert(key, QJsonValue::fromVariant(value));
    save();
}

// Returns early for an absent key, which avoids a needless rewrite of the file.
void SettingsManager::remove(const QString &key)
{
    if (isSettingKey(key) || !m_root.contains(key))
        return;
    m_root.remove(key);
    save();
}

// Each call creates a separate object without a parent, so no QObject parent deletes it. Two such
// objects hold separate root objects for the same file, and the one saving last would overwrite
// the other's changes.
SettingsManager *SettingsManager::makeShared()
{
    return new SettingsManager(defaultFilePath());
}
