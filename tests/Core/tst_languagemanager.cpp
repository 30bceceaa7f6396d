#include "LanguageManager.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestLanguageManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("settings.json")); }

    static QJsonObject table(const QString &code)
    {
        QFile f(QStringLiteral(":/quilm/strings/%1.json").arg(code));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.*.debug=true"));
    }
    void cleanup() { QFile::remove(settingsPath()); }

    void tablesAgreeOnKeysAndPlaceholders()
    {
        const QJsonObject en = table("en");
        const QJsonObject ru = table("ru");
        QVERIFY(en.size() > 150);
        QCOMPARE(ru.keys(), en.keys());
        static const QRegularExpression placeholder(QStringLiteral("%\\d"));
        for (const QString &key : en.keys()) {
            QVERIFY2(!en.value(key).toString().trimmed().isEmpty() && !ru.value(key).toString().trimmed().isEmpty(), qPrintable(key));
            QStringList enArgs, ruArgs;
            for (const auto &m : placeholder.globalMatch(en.value(key).toString()))
                enArgs << m.captured();
            for (const auto &m : placeholder.globalMatch(ru.value(key).toString()))
                ruArgs << m.captured();
            enArgs.sort();
            ruArgs.sort();
            QVERIFY2(enArgs == ruArgs, qPrintable(key));
        }
        QCOMPARE(LanguageManager::bundleForLanguage("ru").text("using_device").count("%1"), 1);
    }

    void startsInTheStoredLanguage_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("language");
        QTest::newRow("ru") << QByteArray(R"({"selectedInterfaceLanguage": "ru"})") << "ru";
        QTest::newRow("de") << QByteArray(R"({"selectedInterfaceLanguage": "de"})") << "en";
        QTest::newRow("empty") << QByteArray(R"({"selectedInterfaceLanguage": ""})") << "en";
        QTest::newRow("missing") << QByteArray("{}") << "en";
    }

    void startsInTheStoredLanguage()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, language);
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        SettingsManager settings(settingsPath());
        LanguageManager manager(&settings);
        QCOMPARE(manager.currentLanguageCode(), language);
        QCOMPARE(manager.localized("cancel"), language == "ru" ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
        // Nothing is rewritten until the user picks a language.
        f.open(QIODevice::ReadOnly);
        QCOMPARE(f.readAll(), file);
    }

    void switchStoresLogsAndTranslates()
    {
        SettingsManager settings(settingsPath());
        LanguageManager manager(&settings);
        QSignalSpy spy(&manager, &LanguageManager::currentLanguageChanged);

        manager.setCurrentLanguage(LanguageManager::Language::english); // already chosen: no effect
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(settingsPath()));

        QTest::ignoreMessage(QtDebugMsg, "SettingsManager: Interface language -> ru");
        QTest::ignoreMessage(QtDebugMsg, "LanguageManager: Switched to Русский");
        manager.setCurrentLanguageCode("ru");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(SettingsManager(settingsPath()).selectedLanguage(), QStringLiteral("ru"));
        QCOMPARE(manager.localized("settings"), QStringLiteral("Настройки"));
        // What qsTr() reaches: the translator installed on the application.
        QCOMPARE(QCoreApplication::translate("AnyContext", "settings"), QStringLiteral("Настройки"));
        QCOMPARE(QCoreApplication::translate("AnyContext", "not_a_key"), QStringLiteral("not_a_key"));

        manager.setCurrentLanguageCode("xx"); // not a language: ignored
        QCOMPARE(manager.currentLanguage(), LanguageManager::Language::russian);
        // The transcript-language tables do not follow the interface.
        QCOMPARE(LanguageManager::bundleForLanguage("fr").text("you"), QStringLiteral("You"));
        manager.setCurrentLanguage(LanguageManager::Language::english);
        QCOMPARE(LanguageManager::bundleForLanguage("ru").text("you"), QStringLiteral("Вы"));
        QCOMPARE(QCoreApplication::translate("AnyContext", "settings"), QStringLiteral("Settings"));
    }

    void missingTableShowsKeys()
    {
        SettingsManager settings(settingsPath());
        QTemporaryDir tables;
        QFile::copy(":/quilm/strings/en.json", tables.filePath("en.json"));
        LanguageManager manager(&settings, tables.path());
        QCOMPARE(manager.localized("cancel"), QStringLiteral("Cancel"));
        QTest::ignoreMessage(QtWarningMsg, "LanguageManager: Failed to load bundle for ru");
        manager.setCurrentLanguage(LanguageManager::Language::russian);
        QCOMPARE(manager.currentLanguage(), LanguageManager::Language::russian);
        QCOMPARE(manager.localized("cancel"), QStringLiteral("cancel"));
    }

    void loadingPhrasesFollowTheLanguage()
    {
        SettingsManager settings(settingsPath());
        LanguageManager manager(&settings);
        LanguageManager::setShared(&manager);
        const QStringList english = L10n::loadingPhrases();
        manager.setCurrentLanguage(LanguageManager::Language::russian);
        const QStringList russian = L10n::loadingPhrases();
        LanguageManager::setShared(nullptr);
        QCOMPARE(english.size(), 8);
        QCOMPARE(russian.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QVERIFY(!english[i].startsWith("loading_phrase_"));
            QVERIFY(english[i] != russian[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestLanguageManager)
#include "tst_languagemanager.moc"
