#pragma once

#include "SharedInstance.h"

#include "StringTable.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>
#include <optional>

class QJSEngine;
class QLocale;
class QQmlEngine;
class QTranslator;
class SettingsManager;

/**
 * @brief The interface language (English or Russian), chosen by the user independently of the
 * system language and switchable while the application runs.
 *
 * Every user-visible text is a snake_case key looked up in the string table of the current
 * language; a missing key shows as the key itself. Texts that carry values hold Qt-style
 * placeholders ("%1", "%2") for QString::arg(). QML writes qsTr("key"): a translator installed on
 * the application maps the key to the current table, and every attached engine is retranslated on
 * a switch, so bindings update at once. GUI thread, except bundleForLanguage() and localized().
 */
class LanguageManager : public QObject, public SharedInstance<LanguageManager>
{
    Q_OBJECT

    /** @brief "en" or "ru"; assigning another language switches the interface. */
    Q_PROPERTY(QString currentLanguage READ currentLanguageCode WRITE setCurrentLanguageCode NOTIFY currentLanguageChanged)
    /** @brief The languages offered: maps with "code" and "displayName" (each in its own language). */
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)

public:
    enum class Language { english, russian };
    Q_ENUM(Language)

    static constexpr const char *tableFolder = ":/quilm/strings";

    [[nodiscard]] static QString rawValue(Language language);
    [[nodiscard]] static QString displayName(Language language);
    [[nodiscard]] static std::optional<Language> fromRawValue(const QString &raw);
    [[nodiscard]] static QList<Language> allCases() { return {Language::english, Language::russian}; }

    /**
     * @brief Starts in the language of @p settings' selectedLanguage ("ru" = Russian, else English),
     * writing nothing. @p folder holds "<code>.json" tables (the compiled-in ones by default).
     * Deliberately not default-constructible: Qt 6.4 would then build a second instance for QML
     * instead of calling create().
     */
    explicit LanguageManager(SettingsManager *settings, const QString &folder = QString::fromLatin1(tableFolder),
                             QObject *parent = nullptr);
    ~LanguageManager() override;


    /**
     * @brief The table of @p code for texts in a transcript's language rather than the interface's:
     * Russian for "ru", English for every other code. Any thread.
     */
    [[nodiscard]] static const StringTable &bundleForLanguage(const QString &code);

    [[nodiscard]] Language currentLanguage() const { return m_current; }
    void setCurrentLanguage(Language language);
    [[nodiscard]] QString currentLanguageCode() const { return rawValue(m_current); }
    void setCurrentLanguageCode(const QString &code);

    /** @brief The table texts are looked up in now (empty when the language's table failed to load). */
    [[nodiscard]] const StringTable &currentBundle() const { return *m_bundle.load(); }
    /** @brief The text of @p key in the interface language; the key itself when missing. Any thread. */
    [[nodiscard]] Q_INVOKABLE QString localized(const QString &key) const { return currentBundle().text(key); }

    [[nodiscard]] QVariantList languages() const;

    /**
     * @brief The suffix of the plural form of @p n in @p language: "_one" or "_other" in English,
     * "_one", "_few" or "_many" in Russian. A counted text is a key with one entry per form
     * ("documents_count_one": "%n document"); QML asks for it as qsTr("documents_count", "", n).
     */
    [[nodiscard]] static QString pluralSuffix(Language language, int n);
    /** @brief The form of @p key for @p n in @p table, with "%n" replaced by @p n. Any thread. */
    [[nodiscard]] static QString plural(const StringTable &table, Language language, const QString &key, int n);
    /** @brief The text of @p key in the interface language (the default locale's), for texts made below the QML layer. Any thread. */
    [[nodiscard]] static QString interfaceText(const QString &key);
    /**
     * @brief The locale of dates, times and numbers for @p language: the system's when it speaks
     * that language, else the language's home region. Made the default locale on every switch.
     */
    [[nodiscard]] static QLocale localeFor(Language language);

    /** @brief Retranslates @p engine (its qsTr bindings) on every switch; installs the translator. */
    void attachEngine(QQmlEngine *engine);

signals:
    void currentLanguageChanged();

private:
    void reloadBundle();
    void installTranslator();
    /**
     * Qt's own texts in the interface language, when installed: the reasons Qt gives for a failed
     * file or process, which failure messages show.
     */
    void loadQtTranslations();

    SettingsManager *m_settings = nullptr;
    QString m_folder;
    Language m_current = Language::english;
    StringTable m_english;
    StringTable m_russian;
    StringTable m_empty;
    std::atomic<const StringTable *> m_bundle {&m_empty};
    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QList<QPointer<QQmlEngine>> m_engines;

private:
    friend class SharedInstance<LanguageManager>;
    static LanguageManager *makeShared();
};

/** @brief QML's singleton LanguageManager: the shared instance, never a copy of QML's own. */
struct LanguageManagerQml
{
    Q_GADGET
    QML_FOREIGN(LanguageManager)
    QML_NAMED_ELEMENT(LanguageManager)
    QML_SINGLETON

public:
    static LanguageManager *create(QQmlEngine *engine, QJSEngine *)
    {
        LanguageManager *manager = LanguageManager::qmlInstance();
        manager->attachEngine(engine);
        return manager;
    }
};

/** @brief Named texts that are used as a list. */
class L10n : public QObject, public SharedInstance<L10n>
{
    Q_OBJECT

    /** @brief The eight phrases shown in turn while an analysis runs, in the interface language. */
    Q_PROPERTY(QStringList loadingPhrases READ loadingPhrases NOTIFY loadingPhrasesChanged)

public:
    /** @brief Looked up anew on every read: after a switch they are in the new language. */
    [[nodiscard]] static QStringList loadingPhrases();

signals:
    void loadingPhrasesChanged();

private:
    L10n() = default;
    friend class SharedInstance<L10n>;
    static L10n *makeShared();
};

/** @brief QML's singleton L10n. */
struct L10nQml
{
    Q_GADGET
    QML_FOREIGN(L10n)
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON

public:
    static L10n *create(QQmlEngine *, QJSEngine *) { return L10n::qmlInstance(); }
};
