/*
 * Holds the interface language and keeps what depends on it in step: the string table, the default
 * locale, the translator behind qsTr() and Qt's own catalogue. A switch saves the choice, moves
 * the table pointer, swaps the catalogue, emits the signal and then retranslates the attached
 * engines. KeyTranslator and currentBundle() follow that pointer, while interfaceText() picks from
 * separately loaded tables by the default locale. The translator needs an application object, so
 * its installation is tried in the constructor and again in attachEngine().
 */
#include "LanguageManager.h"

#include "AppLogger.h"
#include "LocalFormat.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QLocale>
#include <QQmlEngine>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVariantMap>

#include <cstdlib>

namespace {


/** Maps a qsTr() source text, which is a key, to the current table's text. */
class KeyTranslator : public QTranslator
{
public:
    explicit KeyTranslator(const LanguageManager *manager) : m_manager(manager) {}

    QString translate(const char *, const char *sourceText, const char *, int n) const override
    {
        if (!sourceText)
            return {};
        const QString key = QString::fromUtf8(sourceText);
        const StringTable &table = m_manager->currentBundle();
        // qsTr(key, "", n) asks for the form of n: the key with the language's plural suffix, and
        // n written as the language writes numbers (Qt's own "%n" would not group its digits).
        if (n >= 0) {
            // With n = 3 in Russian, "documents_count" is looked up as "documents_count_few". A
            // missing form falls through to the bare key below.
            const QString form = key + LanguageManager::pluralSuffix(m_manager->currentLanguage(), n);
            if (table.contains(form))
                return table.text(form).replace(QStringLiteral("%n"), LocalFormat::number(n));
        }
        // An empty answer lets Qt's own translators and the source text through.
        return table.contains(key) ? table.text(key) : QString();
    }
    // The base class answers from a loaded catalogue; this translator has none and would count as
    // empty.
    bool isEmpty() const override { return false; }

private:
    // Not owned. The manager owns this translator, so the pointer stays valid for the translator's
    // whole life.
    const LanguageManager *m_manager;
};

} // namespace

QString LanguageManager::rawValue(Language language)
{
    return language == Language::russian ? QStringLiteral("ru") : QStringLiteral("en");
}

QString LanguageManager::displayName(Language language)
{
    return language == Language::russian ? QStringLiteral("Русский") : QStringLiteral("English");
}

std::optional<LanguageManager::Language> LanguageManager::fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("en"))
        return Language::english;
    if (raw == QLatin1String("ru"))
        return Language::russian;
    return std::nullopt;
}

QString LanguageManager::pluralSuffix(Language language, int n)
{
    if (language == Language::english)
        return n == 1 ? QStringLiteral("_one") : QStringLiteral("_other");
    // Russian: 1, 21, 101 take "one"; 2-4, 22-24 take "few"; 0, 5-20, 11-14, 25 take "many".
    const int last = std::abs(n) % 10;
    // The last two digits single out the teens: 21 gives "_one" but 111 gives "_many", and 22
    // gives "_few" but 112 gives "_many".
    const int lastTwo = std::abs(n) % 100;
    if (last == 1 && lastTwo != 11)
        return QStringLiteral("_one");
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return QStringLiteral("_few");
    return QStringLiteral("_many");
}

QString LanguageManager::plural(const StringTable &table, Language language, const QString &key, int n)
{
    // A table without the counted form falls back to the bare key's text, and "%n" is replaced in
    // either case.
    const QString form = key + pluralSuffix(language, n);
    QString text = table.contains(form) ? table.text(form) : table.text(key);
    return text.replace(QStringLiteral("%n"), LocalFormat::number(n));
}

QString LanguageManager::interfaceText(const QString &key)
{
    // Relies on reloadBundle() having set the default locale: "ru_RU" is cut to "ru", which
    // selects the Russian table. No manager instance is touched, so lower layers can call it.
    return bundleForLanguage(QLocale().name().left(2)).text(key);
}

QLocale LanguageManager::localeFor(Language language)
{
    // The system's own region when it speaks the interface language, else the language's home.
    const QLocale system = QLocale::system();
    // On an en_GB system, English keeps en_GB with its date order, while Russian gets ru_RU.
    if (language == Language::russian)
        return system.language() == QLocale::Russian ? system : QLocale(QLocale::Russian, QLocale::Russia);
    return system.language() == QLocale::English ? system : QLocale(QLocale::English, QLocale::UnitedStates);
}

LanguageManager::LanguageManager(SettingsManager *settings, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_folder(folder)
    , m_english(StringTable::load(folder, QStringLiteral("en")))
    , m_russian(StringTable::load(folder, QStringLiteral("ru")))
{
    // Set directly, because setCurrentLanguage() would write the setting back. It must come before
    // the two calls below, which choose the table, locale and catalogue by m_current.
    m_current = m_settings->selectedLanguage() == QLatin1String("ru") ? Language::russian : Language::english;
    reloadBundle();
    installTranslator();
}

LanguageManager::~LanguageManager()
{
    // The application holds plain pointers to both translators, so they are taken out before the
    // members are freed. Once the application object is gone there is nothing to remove them from.
    if (m_translator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_translator.get());
    if (m_qtTranslator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

const StringTable &LanguageManager::bundleForLanguage(const QString &code)
{
    // Loaded once on first use, with initialisation that C++ makes thread-safe, and kept until the
    // program ends, so the returned reference stays valid across language switches.
    static const StringTable english = StringTable::load(QString::fromLatin1(tableFolder), QStringLiteral("en"));
    static const StringTable russian = StringTable::load(QString::fromLatin1(tableFolder), QStringLiteral("ru"));
    // A Russian table that failed to load gives way to the English one here, unlike in
    // reloadBundle(), which then shows keys.
    return code == QLatin1String("ru") && !russian.isEmpty() ? russian : english;
}

void LanguageManager::setCurrentLanguage(Language language)
{
    if (language == m_current)
        return;
    m_current = language;
    m_settings->setSelectedLanguage(rawValue(language));
    // Table, locale and Qt catalogue change before the signal and the retranslation below;
    // otherwise bindings evaluated by those would read the old language again.
    reloadBundle();
    loadQtTranslations();
    qCDebug(AppLogger::general).noquote() << "LanguageManager: Switched to" << displayName(language);
    emit currentLanguageChanged();
    for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines)) {
        if (engine)
            engine->retranslate();
    }
}

void LanguageManager::setCurrentLanguageCode(const QString &code)
{
    // An unknown code is ignored and the language stays as it is.
    if (const auto language = fromRawValue(code))
        setCurrentLanguage(*language);
}

QVariantList LanguageManager::languages() const
{
    QVariantList list;
    for (Language language : allCases())
        list << QVariantMap {{QStringLiteral("code"), rawValue(language)}, {QStringLiteral("displayName"), displayName(language)}};
    return list;
}

void LanguageManager::attachEngine(QQmlEngine *engine)
{
    // Catches up when the manager was created before the application object and the constructor
    // could not install anything. It runs even for a null engine.
    installTranslator();
    if (!engine)
        return;
    // Engines destroyed since the last call have left null pointers behind. The check after this
    // keeps an engine from being retranslated twice per switch.
    m_engines.removeAll(nullptr);
    if (!m_engines.contains(engine))
        m_engines.append(engine);
}

void LanguageManager::reloadBundle()
{
    // Dates, times and numbers (QLocale(), Qt.locale()) follow the interface language.
    QLocale::setDefault(localeFor(m_current));
    const StringTable &table = m_current == Language::russian ? m_russian : m_english;
    if (table.isEmpty()) {
        qCWarning(AppLogger::general).noquote() << "LanguageManager: Failed to load bundle for" << currentLanguageCode();
        // The pointer goes to an empty table rather than null, so currentBundle() can dereference
        // it without a check; lookups then show the keys.
        m_bundle.store(&m_empty);
        return;
    }
    // Atomic because localized() may run on another thread during a switch. The target is a
    // member, so the pointer is good for as long as the manager lives.
    m_bundle.store(&table);
}

void LanguageManager::installTranslator()
{
    // Repeated calls do nothing once the translator exists.
    if (m_translator || !QCoreApplication::instance())
        return;
    m_translator = std::make_unique<KeyTranslator>(this);
    QCoreApplication::installTranslator(m_translator.get());
    loadQtTranslations();
}

void LanguageManager::loadQtTranslations()
{
    if (!QCoreApplication::instance() || !m_translator)
        return;
    // The old catalogue goes first, even when English follows and nothing replaces it; otherwise
    // Qt's Russian texts would outlive the switch.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    if (m_current == Language::english)
        return; // Qt's texts are English already
    // "qt_<language>" names the catalogues of Qt's modules (qtbase, qtdeclarative, ...).
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // On failure m_qtTranslator stays empty and Qt's texts remain in English; the interface's own
    // keys are unaffected.
    if (!translator->load(localeFor(m_current), QStringLiteral("qt"), QStringLiteral("_"), folder)) {
        qCWarning(AppLogger::general).noquote() << "LanguageManager: Qt's own translations for" << currentLanguageCode()
                                                << "are not installed in" << folder;
        return;
    }
    // Ownership is stored before installing, since the application does not take it.
    m_qtTranslator = std::move(translator);
    QCoreApplication::installTranslator(m_qtTranslator.get());
}

QStringList L10n::loadingPhrases()
{
    QStringList phrases;
    // Keys run from loading_phrase_1 to loading_phrase_8; the tables need an entry for each
    // number, or the key itself is shown.
    for (int i = 1; i <= 8; ++i)
        phrases << LanguageManager::shared().localized(QStringLiteral("loading_phrase_%1").arg(i));
    return phrases;
}

L10n *L10n::makeShared()
{
    auto *l = new L10n();
    // The list is not cached, so passing the signal on is enough to make QML read it again.
    QObject::connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, l, &L10n::loadingPhrasesChanged);
    return l;
}

LanguageManager *LanguageManager::makeShared()
{
    return new LanguageManager(&SettingsManager::shared());
}
