/*
 * Checks that QML and C++ work on the same singleton objects. A table pairs each QML module and
 * name with a function giving the C++ instance; a tiny QML document fetches what QML sees under
 * that name, and the two pointers are compared in two engines. A second check reads the headers
 * under Quilm as text and compares the singletons declared there with the table, so the table
 * cannot silently fall behind.
 */
#include "AuthenticationManager.h"
#include "DIContainer.h"
#include "DocumentImportQueue.h"
#include "DocumentRepository.h"
#include "DictationRepository.h"
#include "GlobalHotkeyManager.h"
#include "HighlightMatcher.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "LocalModelManager.h"
#include "MarkdownRenderer.h"
#include "SuggestionGenerator.h"
#include "ModelDownloadManager.h"
#include "ModernPermissionService.h"
#include "CalendarService.h"
#include "Navigation.h"
#include "QuickDictationManager.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"
#include "TranscriberPool.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// QML must see the very instance C++ reaches as shared(), never a copy of its own.
class TstQmlSingletons : public QObject
{
    Q_OBJECT

private:
    // One row of the table. The instance is given by a function, not a pointer, so building the
    // table creates no singleton; everyQmlSingletonIsChecked() needs only the names.
    struct Singleton
    {
        const char *module;
        const char *name;
        std::function<QObject *()> shared;
    };

    // Where a row calls create() instead of shared(), each call has to return the same object,
    // because the pointer is asked for again with each engine.
    static QList<Singleton> singletons()
    {
        return {
            {"Quilm.Core", "SettingsManager", [] { return &SettingsManager::shared(); }},
            {"Quilm.Core", "LanguageManager", [] { return &LanguageManager::shared(); }},
            {"Quilm.Core", "L10n", [] { return &L10n::shared(); }},
            {"Quilm.Core", "Navigation", [] { return &Navigation::shared(); }},
            {"Quilm.DesignSystem", "HighlightMatcher", [] { return HighlightMatcher::create(nullptr, nullptr); }},
            {"Quilm.Permissions", "ModernPermissionService", [] { return &ModernPermissionService::shared(); }},
            {"Quilm.Permissions", "AuthenticationManager", [] { return &AuthenticationManager::shared(); }},
            {"Quilm.Transcription", "TranscriberPool", [] { return &TranscriberPool::shared(); }},
            {"Quilm.Recording", "RecordingStateManager", [] { return &RecordingStateManager::shared(); }},
            {"Quilm.Recording", "RecordsRepository", [] { return &RecordsRepository::shared(); }},
            {"Quilm.Documents", "DocumentRepository", [] { return &DocumentRepository::shared(); }},
            {"Quilm.Documents", "DocumentImportQueue", [] { return &DocumentImportQueue::shared(); }},
            {"Quilm.AI", "LocalModelManager", [] { return &LocalModelManager::shared(); }},
            {"Quilm.AI", "ModelDownloadManager", [] { return &ModelDownloadManager::shared(); }},
            {"Quilm.AI", "SuggestionGenerator", [] { return &SuggestionGenerator::shared(); }},
            {"Quilm.Calendar", "CalendarService", [] { return &CalendarService::shared(); }},
            {"Quilm.Dictation", "GlobalHotkeyManager", [] { return &GlobalHotkeyManager::shared(); }},
            {"Quilm.Dictation", "DictationRepository", [] { return &DictationRepository::shared(); }},
            {"Quilm.Dictation", "QuickDictationManager", [] { return &QuickDictationManager::shared(); }},
            {"Quilm.App", "DIContainer", [] { return &DIContainer::shared(); }},
            {"Quilm.AI", "MarkdownRenderer", [] { return MarkdownRenderer::create(nullptr, nullptr); }},
            {"Quilm.Core", "LocalFormat", [] { return LocalFormat::create(nullptr, nullptr); }},
        };
    }

    // Singletons that only exist inside a running application: checked by the launch tests.
    static QStringList runningAppOnly() { return {QStringLiteral("QuilmApp")}; }

    // Returns the object QML finds under the name, or null. An unknown module makes create() fail,
    // and the errors are logged; a name the module lacks still gives a holder, but its property
    // stays null. The holder dies on return, while the singleton lives on, as the property only
    // refers to it.
    static QObject *seenByQml(QQmlEngine &engine, const Singleton &singleton)
    {
        QQmlComponent component(&engine);
        // For the first row this imports Quilm.Core and sets seen to SettingsManager: a
        // singleton's name used as a value yields the object itself.
        component.setData(QStringLiteral("import QtQml\nimport %1\nQtObject { property QtObject seen: %2 }")
                              .arg(QLatin1String(singleton.module), QLatin1String(singleton.name))
                              .toUtf8(),
                          QUrl());
        std::unique_ptr<QObject> holder(component.create());
        if (!holder) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        return holder->property("seen").value<QObject *>();
    }

private slots:
    void initTestCase()
    {
        // Set before the first shared() call of the tests, so that a path looked up through
        // QStandardPaths while a singleton is built already lies in the test folders.
        QStandardPaths::setTestModeEnabled(true);
    }

    void qmlSeesTheSharedInstance()
    {
        // two engines, as the window and a test window would have: both see the one instance
        QQmlEngine first, second;
        for (QQmlEngine *engine : {&first, &second}) {
            engine->addImportPath(QStringLiteral("qrc:/"));
            for (const Singleton &singleton : singletons()) {
                QObject *seen = seenByQml(*engine, singleton);
                QVERIFY2(seen, singleton.name);
                QVERIFY2(seen == singleton.shared(), singleton.name);
                // Without C++ ownership an engine would delete its singleton when it is destroyed,
                // leaving C++ with a dangling reference.
                QCOMPARE(QQmlEngine::objectOwnership(seen), QQmlEngine::CppOwnership);
            }
        }
    }

    void everyQmlSingletonIsChecked()
    {
        // A new QML singleton in the sources must join the table above.
        const QRegularExpression named(QStringLiteral(R"(QML_NAMED_ELEMENT\((\w+)\)\s*QML_SINGLETON)"));
        // Between name and brace there may be "final" or a base class, but no semicolon, so a
        // forward declaration does not borrow the body of a later class.
        const QRegularExpression plain(QStringLiteral(R"(class (\w+)[^{;]*\{\s*Q_OBJECT\s*QML_ELEMENT\s*QML_SINGLETON)"));
        QStringList found;
        QDirIterator it(QStringLiteral(QUILM_SOURCE_DIR "/Quilm"), {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile header(it.next());
            QVERIFY(header.open(QIODevice::ReadOnly));
            // comments may show the idiom; only code counts
            QString text = QString::fromUtf8(header.readAll());
            text.remove(QRegularExpression(QStringLiteral(R"(/\*.*?\*/)"), QRegularExpression::DotMatchesEverythingOption));
            text.remove(QRegularExpression(QStringLiteral(R"(//[^\n]*)")));
            for (const QRegularExpression &pattern : {named, plain})
                for (auto match = pattern.globalMatch(text); match.hasNext();)
                    found << match.next().captured(1);
            // Catches a declaration that neither pattern fits: with a Q_PROPERTY between
            // QML_ELEMENT and QML_SINGLETON the word counts one and the patterns none, so the test
            // fails instead of overlooking the class.
            if (text.contains(QLatin1String("QML_SINGLETON")))
                QVERIFY2(text.count(QLatin1String("QML_SINGLETON")) == text.count(named) + text.count(plain), qPrintable(header.fileName()));
        }
        QStringList checked = runningAppOnly();
        for (const Singleton &singleton : singletons())
            checked << QString::fromLatin1(singleton.name);
        // Sorted because the folder walk has no fixed order. Duplicates stay in both lists, so a
        // missing row, a leftover row and a row entered twice all fail.
        found.sort();
        checked.sort();
        QCOMPARE(found, checked);
    }
};

QTEST_MAIN(TstQmlSingletons)
#include "tst_qmlsingletons.moc"
