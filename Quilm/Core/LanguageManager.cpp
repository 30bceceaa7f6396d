#include "LanguageManager.h"

#include "AppLogger.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <QTranslator>
#include <QVariantMap>

namespace {


/** Maps a qsTr() source text, which is a key, to the current table's text. */
class KeyTranslator : public QTranslator
{
public:
    explicit KeyTranslator(const LanguageManager *manager) : m_manager(manager) {}

    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        if (!sourceText)
            return {};
        const QString key = QString::fromUtf8(sourceText);
        const StringTable &table = m_manager->currentBundle();
        // An empty answer lets Qt's own translators and the source text through.
        return table.contains(key) ? table.text(key) : QString();
    }
    bool isEmpty() const override { return false; }

private:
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

LanguageManager::LanguageManager(SettingsManager *settings, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_folder(folder)
    , m_english(StringTable::load(folder, QStringLiteral("en")))
    , m_russian(StringTable::load(folder, QStringLiteral("ru")))
{
    m_current = m_settings->selectedLanguage() == QLatin1String("ru") ? Language::russian : Language::english;
    reloadBundle();
    installTranslator();
}

LanguageManager::~LanguageManager()
{
    if (m_translator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_translator.get());
}

const StringTable &LanguageManager::bundleForLanguage(const QString &code)
{
    static const StringTable english = StringTable::load(QString::fromLatin1(tableFolder), QStringLiteral("en"));
    static const StringTable russian = StringTable::load(QString::fromLatin1(tableFolder), QStringLiteral("ru"));
    return code == QLatin1String("ru") && !russian.isEmpty() ? russian : english;
}

void LanguageManager::setCurrentLanguage(Language language)
{
    if (language == m_current)
        return;
    m_current = language;
    m_settings->setSelectedLanguage(rawValue(language));
    reloadBundle();
    qCDebug(AppLogger::general).noquote() << "LanguageManager: Switched to" << displayName(language);
    emit currentLanguageChanged();
    for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines)) {
        if (engine)
            engine->retranslate();
    }
}

void LanguageManager::setCurrentLanguageCode(const QString &code)
{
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
    installTranslator();
    if (!engine)
        return;
    m_engines.removeAll(nullptr);
    if (!m_engines.contains(engine))
        m_engines.append(engine);
}

void LanguageManager::reloadBundle()
{
    const StringTable &table = m_current == Language::russian ? m_russian : m_english;
    if (table.isEmpty()) {
        qCWarning(AppLogger::general).noquote() << "LanguageManager: Failed to load bundle for" << currentLanguageCode();
        m_bundle.store(&m_empty);
        return;
    }
    m_bundle.store(&table);
}

void LanguageManager::installTranslator()
{
    if (m_translator || !QCoreApplication::instance())
        return;
    m_translator = std::make_unique<KeyTranslator>(this);
    QCoreApplication::installTranslator(m_translator.get());
}

QStringList L10n::loadingPhrases()
{
    QStringList phrases;
    for (int i = 1; i <= 8; ++i)
        phrases << LanguageManager::shared().localized(QStringLiteral("loading_phrase_%1").arg(i));
    return phrases;
}

L10n *L10n::makeShared()
{
    auto *l = new L10n();
    QObject::connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, l, &L10n::loadingPhrasesChanged);
    return l;
}

LanguageManager *LanguageManager::makeShared()
{
    return new LanguageManager(&SettingsManager::shared());
}
