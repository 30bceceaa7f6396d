/*
 * Checks the interface language from end to end: the string tables agree with each other, the
 * choice is read from and stored in the settings, and texts, plural forms, dates and units come
 * out in it. A test typically builds a SettingsManager on a file in a temporary directory and a
 * LanguageManager on top, switches the language, then looks at the manager and at what Qt itself
 * gives through the translator and the default locale. The tests share that file path, and
 * cleanup() removes the file between them, so a manager starts in English unless the test writes
 * the file first.
 */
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
        // A missing table reads as an empty object, which the size check in
        // tablesAgreeOnKeysAndPlaceholders() turns into a failure.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // switchStoresLogsAndTranslates() expects two debug messages and fails if a filter drops
        // them.
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.*.debug=true"));
    }
    void cleanup() { QFile::remove(settingsPath()); }

    /** The keys of @p object with a counted text's forms ("_one", "_few", ...) folded into its base key. */
    static QStringList baseKeys(const QJsonObject &object)
    {
        // English has documents_count_one and documents_count_other, Russian _one, _few and _many;
        // all become documents_count, so the two lists can be compared. A suffix is folded only if
        // the _one form and an _other or _many form exist for the same base, so a key that merely
        // ends in "_other" stays whole. Having a parameter, this is not run as a test though it
        // stands among the slots.
        static const QRegularExpression form(QStringLiteral("_(one|few|many|other)$"));
        QStringList keys;
        for (const QString &key : object.keys()) {
            QString base = key;
            base.remove(form);
            const bool counted = base != key && object.contains(base + QStringLiteral("_one"))
                && (object.contains(base + QStringLiteral("_other")) || object.contains(base + QStringLiteral("_many")));
            keys << (counted ? base : key);
        }
        keys.removeDuplicates();
        keys.sort();
        return keys;
    }

    void tablesAgreeOnKeysAndPlaceholders()
    {
        const QJsonObject en = table("en");
        const QJsonObject ru = table("ru");
        // Two empty tables would agree with each other, so the tables must first prove to be
        // loaded.
        QVERIFY(en.size() > 150);
        QCOMPARE(baseKeys(ru), baseKeys(en));
        // A counted text has each of its language's forms, each with the count in it.
        for (const QString &key : baseKeys(en)) {
            if (!en.contains(key + QStringLiteral("_other")))
                continue;
            for (const char *form : {"_one", "_other"})
                QVERIFY2(en.value(key + QLatin1String(form)).toString().contains(QLatin1String("%n")), qPrintable(key + QLatin1String(form)));
            for (const char *form : {"_one", "_few", "_many"})
                QVERIFY2(ru.value(key + QLatin1String(form)).toString().contains(QLatin1String("%n")), qPrintable(key + QLatin1String(form)));
            QVERIFY2(!en.contains(key) && !ru.contains(key), qPrintable(key));
        }
        static const QRegularExpression placeholder(QStringLiteral("%\\d"));
        for (const QString &key : en.keys()) {
            // Shared keys only: an English _other form may have no Russian counterpart, and the
            // base keys have been compared above.
            if (!ru.contains(key))
                continue;
            QVERIFY2(!en.value(key).toString().trimmed().isEmpty() && !ru.value(key).toString().trimmed().isEmpty(), qPrintable(key));
            QStringList enArgs, ruArgs;
            for (const auto &m : placeholder.globalMatch(en.value(key).toString()))
                enArgs << m.captured();
            for (const auto &m : placeholder.globalMatch(ru.value(key).toString()))
                ruArgs << m.captured();
            // Sorted because word order may move the placeholders; repeats stay, so %1 twice in
            // English needs %1 twice in Russian. %n is not matched here, having been checked
            // above.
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
        // A second SettingsManager reads the file afresh, so the choice has to be on disk once the
        // setter returns.
        QCOMPARE(SettingsManager(settingsPath()).selectedLanguage(), QStringLiteral("ru"));
        QCOMPARE(manager.localized("settings"), QStringLiteral("Настройки"));
        // What qsTr() reaches: the translator installed on the application.
        QCOMPARE(QCoreApplication::translate("AnyContext", "settings"), QStringLiteral("Настройки"));
        // The context is arbitrary: texts are found by key alone, and a key the translator does
        // not know comes back as it is.
        QCOMPARE(QCoreApplication::translate("AnyContext", "not_a_key"), QStringLiteral("not_a_key"));

        manager.setCurrentLanguageCode("xx"); // not a language: ignored
        QCOMPARE(manager.currentLanguage(), LanguageManager::Language::russian);
        // The transcript-language tables do not follow the interface.
        QCOMPARE(LanguageManager::bundleForLanguage("fr").text("you"), QStringLiteral("You"));
        manager.setCurrentLanguage(LanguageManager::Language::english);
        QCOMPARE(LanguageManager::bundleForLanguage("ru").text("you"), QStringLiteral("Вы"));
        QCOMPARE(QCoreApplication::translate("AnyContext", "settings"), QStringLiteral("Settings"));
    }

    // qsTr(key, "", n) shows the form of n: English one/other, Russian one/few/many.
    void countedTextsTakeTheirPluralForm_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en 1") << "en" << "documents_count" << 1 << "1 document";
        QTest::newRow("en 0") << "en" << "documents_count" << 0 << "0 documents";
        QTest::newRow("en 21") << "en" << "attendees_count" << 21 << "21 attendees";
        QTest::newRow("en delete 1") << "en" << "dictations_delete_message" << 1 << "1 dictation will be deleted permanently.";
        // Russian goes by the last digit: 1 takes _one, 2 to 4 take _few, the rest _many, except
        // that 11 to 14 take _many. So 21 is _one and 24 is _few, but 111 ends in 11 and is _many.
        QTest::newRow("ru 1") << "ru" << "attendees_count" << 1 << "1 участник";
        QTest::newRow("ru 2") << "ru" << "attendees_count" << 2 << "2 участника";
        QTest::newRow("ru 5") << "ru" << "attendees_count" << 5 << "5 участников";
        QTest::newRow("ru 11") << "ru" << "recordings_count" << 11 << "11 записей";
        QTest::newRow("ru 12") << "ru" << "recordings_count" << 12 << "12 записей";
        QTest::newRow("ru 21") << "ru" << "recordings_count" << 21 << "21 запись";
        QTest::newRow("ru 24") << "ru" << "documents_count" << 24 << "24 документа";
        QTest::newRow("ru 0") << "ru" << "dictations_count" << 0 << "0 диктовок";
        QTest::newRow("ru 111") << "ru" << "dictations_count" << 111 << "111 диктовок";
        QTest::newRow("ru delete 3") << "ru" << "recordings_delete_message" << 3 << "3 записи будут удалены безвозвратно.";
        // the count itself as the language groups digits
        QTest::newRow("en 1234") << "en" << "recordings_count" << 1234 << "1,234 recordings";
        // 1234 ends in 4 but not in 14, so it takes _few; the digit groups are parted by a
        // no-break space, which an ordinary space would not match.
        QTest::newRow("ru 1234") << "ru" << "recordings_count" << 1234 << QStringLiteral("1\u00a0234 записи");
    }

    void countedTextsTakeTheirPluralForm()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(QString, expected);
        SettingsManager settings(settingsPath());
        LanguageManager manager(&settings);
        // For the en rows this changes nothing, since a new manager without a settings file is
        // already English; they rest on what its constructor sets up.
        manager.setCurrentLanguageCode(language);
        // Qt fills in %n with plain digits, 1234, so the grouped 1,234 must already be in the text
        // the translator returns. plural() is then called directly with the bundle and must give
        // the same text.
        QCOMPARE(QCoreApplication::translate("AnyContext", key.toUtf8().constData(), nullptr, count), expected);
        QCOMPARE(LanguageManager::plural(manager.currentBundle(), manager.currentLanguage(), key, count), expected);
    }

    // Dates, times, numbers and units follow the interface language, not the system's C locale:
    // no seconds in a short time, Russian month names in Russian.
    void datesAndUnitsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("kilobytes");
        QTest::newRow("en") << "en" << "December" << "2:05 PM" << "KB";
        QTest::newRow("ru") << "ru" << "декабря" << "14:05" << "КБ";
    }

    void datesAndUnitsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, month);
        QFETCH(QString, time);
        QFETCH(QString, kilobytes);
        SettingsManager settings(settingsPath());
        LanguageManager manager(&settings);
        manager.setCurrentLanguageCode(language);
        // Takes the default locale as it is at this moment, so it must be created after the
        // switch.
        const QLocale locale;
        QVERIFY2(locale.toString(QDate(2026, 12, 15), QLocale::LongFormat).contains(month), qPrintable(locale.toString(QDate(2026, 12, 15), QLocale::LongFormat)));
        // The 7 seconds must not show. The narrow no-break space that some locale data puts before
        // PM becomes a plain one, so that the expected text holds either way.
        QCOMPARE(locale.toString(QTime(14, 5, 7), QLocale::ShortFormat).replace(QChar(0x202f), QLatin1Char(' ')), time);
        QCOMPARE(LanguageManager::interfaceText(QStringLiteral("unit_kb")), kilobytes);
    }

    void missingTableShowsKeys()
    {
        SettingsManager settings(settingsPath());
        QTemporaryDir tables;
        QFile::copy(":/quilm/strings/en.json", tables.filePath("en.json"));
        LanguageManager manager(&settings, tables.path());
        QCOMPARE(manager.localized("cancel"), QStringLiteral("Cancel"));
        QTest::ignoreMessage(QtWarningMsg, "LanguageManager: Failed to load bundle for ru");
        // The switch goes through without a table: the language is Russian and a lookup gives the
        // key back, here "cancel" where the English text is "Cancel".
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
        // Reset before the first check, since a failing QCOMPARE returns at once and would leave
        // the shared pointer on a destroyed local manager.
        LanguageManager::setShared(nullptr);
        QCOMPARE(english.size(), 8);
        QCOMPARE(russian.size(), 8);
        for (int i = 0; i < 8; ++i) {
            // A key without a text comes back as the key itself, so this prefix would show a gap
            // in the English table. The sizes checked above keep the index in range.
            QVERIFY(!english[i].startsWith("loading_phrase_"));
            QVERIFY(english[i] != russian[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestLanguageManager)
#include "tst_languagemanager.moc"
