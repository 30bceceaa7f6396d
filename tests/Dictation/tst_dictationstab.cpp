/*
 * Tests the dictation history tab at two levels: the real QML page in a view, and its view model
 * alone. Records are saved to m_repository, which init makes the shared store before a page is
 * loaded. Tests then drive the view model and compare its selection with the page's items, the
 * clipboard and the store. List rows appear only once the view has laid them out, so row counts
 * are retried, while view model state is checked at once. A view must be gone before its
 * repository is destroyed; views local to a test end before cleanup runs.
 */
#include "DictationRepository.h"
#include "DictationsTabViewModel.h"
#include "LanguageManager.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The history tab and its rows, offscreen, on a store of the test's own.
class TestDictationsTab : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owns the store. setShared receives only a raw pointer, so that pointer has to be cleared
    // before this one is reset.
    std::unique_ptr<DictationRepository> m_repository;
    QList<DictationRecord> m_records; // oldest first

    // Searches QObject children by object name and returns null when there is no match, so it
    // cannot find list rows; rowsOf does that.
    QQuickItem *item(QQuickView &view, const QString &name)
    {
        return view.rootObject()->findChild<QQuickItem *>(name);
    }
    /** The visual descendants named @p name (list delegates have no QObject parent to search). */
    static QList<QQuickItem *> rowsOf(QQuickItem *root, const QString &name = QStringLiteral("dictationRow"))
    {
        QList<QQuickItem *> found;
        for (QQuickItem *child : root->childItems()) {
            // isVisible also takes the ancestors into account, so rows inside a hidden list are
            // not counted. The search goes on below a match, which lets the same function find a
            // date inside a row.
            if (child->objectName() == name && child->isVisible())
                found << child;
            found << rowsOf(child, name);
        }
        return found;
    }
    // A null item counts as not shown, so "!shown" holds both for a hidden item and for one that
    // was never created.
    static bool shown(QQuickItem *item)
    {
        return item && item->isVisible();
    }
    std::unique_ptr<QQuickView> makeView()
    {
        auto view = std::make_unique<QQuickView>();
        // Lets the engine find QML modules that are compiled into the resources. This and
        // attaching the language manager come before setSource, which loads the page and evaluates
        // its first texts.
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        LanguageManager::shared().attachEngine(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(700, 500);
        view->setSource(QUrl(QStringLiteral("qrc:/Quilm/Dictation/DictationsTab.qml")));
        // A page that fails to load leaves no root object. The errors are logged here, and the
        // view is still returned.
        if (!view->rootObject())
            qWarning() << view->errors();
        view->show();
        return view;
    }
    // Gives null if the page has no such property or it holds another type, so callers verify the
    // result before relying on it.
    DictationsTabViewModel *viewModel(QQuickView &view)
    {
        return view.rootObject()->property("viewModel").value<DictationsTabViewModel *>();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        static int n = 0;
        m_repository = std::make_unique<DictationRepository>(m_dir.filePath(QString::number(++n)));
        DictationRepository::setShared(m_repository.get());
        m_records.clear();
    }
    void cleanup()
    {
        // Clears the shared pointer first, so it does not point to a destroyed repository in
        // between.
        DictationRepository::setShared(nullptr);
        m_repository.reset();
    }

    void emptyStore()
    {
        auto view = makeView();
        QVERIFY(view->rootObject());
        QCOMPARE(item(*view, "countLabel")->property("text").toString(), QStringLiteral("0 dictations"));
        QCOMPARE(item(*view, "retentionHint")->property("text").toString(), QStringLiteral("Dictations are kept for 30 days"));
        QVERIFY(!shown(item(*view, "selectAllButton")));
        QVERIFY(!shown(item(*view, "selectionToolbar")));
        QVERIFY(shown(item(*view, "dictationsEmptyState")));
        QVERIFY(!shown(item(*view, "dictationList")));
    }

    void selectCopyAndDelete()
    {
        // The last text has a line break and is long enough to wrap; the row height check below
        // depends on that.
        for (const char *text : {"oldest", "middle", "newest has\nseveral lines and goes on for a while so that it wraps over more than one line of the row"}) {
            m_records << DictationRecord(QString::fromUtf8(text));
            QVERIFY(m_repository->saveDictation(m_records.last()).ok());
        }
        auto view = makeView();
        DictationsTabViewModel *vm = viewModel(*view);
        QVERIFY(vm);
        QCOMPARE(item(*view, "countLabel")->property("text").toString(), QStringLiteral("3 dictations"));
        QVERIFY(shown(item(*view, "selectAllButton")));
        QTRY_COMPARE(rowsOf(view->rootObject()).size(), 3);

        // Rows: whole text wrapping (a taller row), a date without a year.
        QList<QQuickItem *> rows = rowsOf(view->rootObject());
        // Child items come in no guaranteed visual order. Sorting by y puts the newest record
        // first and the oldest last.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        QVERIFY(rows.first()->height() > rows.last()->height());
        const QString date = rowsOf(rows.first(), QStringLiteral("dictationDate")).value(0)->property("text").toString();
        QVERIFY2(!date.contains(QString::number(QDate::currentDate().year())), qPrintable(date));

        // Select the oldest, then the newest: the copy is in list order, newest first.
        vm->toggleSelection(m_records[0].id);
        vm->toggleSelection(m_records[2].id);
        QVERIFY(shown(item(*view, "selectionToolbar")));
        QVERIFY(!shown(item(*view, "selectAllButton")));
        QCOMPARE(item(*view, "selectedCount")->property("text").toString(), QStringLiteral("2 selected"));
        QVERIFY(rows.first()->property("isSelected").toBool());
        vm->copySelected();
        QCOMPARE(QGuiApplication::clipboard()->text(), m_records[2].text + QStringLiteral("\n\n") + m_records[0].text);
        QCOMPARE(vm->selectedCount(), 2);

        // A row's copy icon copies its text alone and leaves the selection.
        vm->copyOne(m_records[1].id);
        QCOMPARE(QGuiApplication::clipboard()->text(), m_records[1].text);

        // A row's delete icon makes the selection that row; cancel keeps it.
        vm->askDelete({m_records[1].id});
        QVERIFY(vm->showDeleteConfirm());
        QTRY_VERIFY(shown(item(*view, "deleteMessage")));
        QCOMPARE(item(*view, "deleteMessage")->property("text").toString(), QStringLiteral("1 dictation will be deleted permanently."));
        vm->setShowDeleteConfirm(false);
        QCOMPARE(vm->selection(), QStringList({m_records[1].id}));

        // Select all, confirm: one store call, nothing left selected, the empty state.
        vm->clearSelection();
        vm->selectAll();
        QCOMPARE(vm->selectedCount(), 3);
        vm->askDeleteSelection();
        // Deletes directly, as no dialog button is pressed in this test. The selection and the
        // store are empty as soon as the call returns, while the page gets time to follow.
        vm->deleteSelected();
        QCOMPARE(vm->selectedCount(), 0);
        QVERIFY(m_repository->isEmpty());
        QTRY_VERIFY(shown(item(*view, "dictationsEmptyState")));
        QVERIFY(!shown(item(*view, "selectionToolbar")));

        // Deleting with nothing selected asks nothing.
        vm->askDeleteSelection();
        QVERIFY(!vm->showDeleteConfirm());
    }

    void clicksAndTheContextMenusSet()
    {
        for (const char *text : {"r0", "r1", "r2", "r3"}) {
            m_records << DictationRecord(QString::fromUtf8(text));
            QVERIFY(m_repository->saveDictation(m_records.last()).ok());
        }
        // Index 0 is the oldest record and the bottom row, so id(3) is r3 at the top.
        const auto id = [this](int i) { return m_records[i].id; };
        DictationsTabViewModel vm(m_repository.get());
        // The list shows r3 r2 r1 r0. Shift-click with nothing clicked yet is a plain click.
        vm.clickRow(id(2), false, true);
        QCOMPARE(vm.selection(), QStringList({id(2)}));
        vm.clickRow(id(0), false, true);
        QCOMPARE(vm.selection(), QStringList({id(2), id(1), id(0)}));
        // The range always starts from the row clicked without Shift.
        vm.clickRow(id(3), false, true);
        QCOMPARE(vm.selection(), QStringList({id(3), id(2)}));
        vm.clickRow(id(0), true, false);
        QCOMPARE(vm.selection(), QStringList({id(3), id(2), id(0)}));
        // A second Ctrl-click takes r0 out again, leaving r3 and r2, but r0 remains the start of
        // the next range. Ctrl-Shift on r1 then adds r1 and r0, which makes all four.
        vm.clickRow(id(0), true, false);
        vm.clickRow(id(1), true, true);  // Ctrl-Shift adds the range from r0 to r1
        QCOMPARE(vm.selection(), QStringList({id(3), id(2), id(1), id(0)}));
        vm.clickRow(id(1), false, false);
        QCOMPARE(vm.selection(), QStringList({id(1)}));

        // A menu on a selected row concerns the whole selection, on another row that row alone.
        vm.setSelection({id(0), id(3)});
        QCOMPARE(vm.contextIds(id(0)), QStringList({id(3), id(0)}));
        QCOMPARE(vm.contextIds(id(2)), QStringList({id(2)}));
        vm.copyIds(vm.contextIds(id(0)));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("r3\n\nr0"));
        QCOMPARE(vm.selection(), QStringList({id(3), id(0)}));
        // Copying left the selection alone, but asking to delete a row outside it makes that row
        // the selection.
        vm.askDelete(vm.contextIds(id(2)));
        QCOMPARE(vm.selection(), QStringList({id(2)}));
        QVERIFY(vm.showDeleteConfirm());
    }

    void deleteThatCannotBeWrittenIsShownAndKeepsTheRows()
    {
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        // Replaces the repository from init with one on the small disk, before the view is made,
        // so the page shows the records stored there.
        m_repository = std::make_unique<DictationRepository>(disk.path());
        DictationRepository::setShared(m_repository.get());
        for (const char *text : {"kept one", "kept two"})
            QVERIFY(m_repository->saveDictation(DictationRecord(QString::fromUtf8(text))).ok());
        auto view = makeView();
        DictationsTabViewModel *vm = viewModel(*view);
        QVERIFY(vm);
        QTRY_COMPARE(rowsOf(view->rootObject()).size(), 2);
        QVERIFY(!shown(item(*view, "deleteErrorBar")));

        // Switched only after both records are saved and the page has loaded, so the delete is the
        // first write to fail.
        QVERIFY(disk.setReadOnly(true));
        vm->selectAll();
        vm->askDeleteSelection();
        vm->deleteSelected();
        // Nothing was deleted on disk, so nothing is deleted in the list; the tab says why.
        QVERIFY(!vm->deleteError().isEmpty());
        QCOMPARE(m_repository->dictationCount(), 2);
        // A fresh repository reads the disk itself, so this checks the file, where the line above
        // checks the list in memory.
        QCOMPARE(DictationRepository(disk.path()).dictationCount(), 2);
        // The selection survives the failure, which is why deleteSelected can simply be called
        // again below without selecting anew.
        QCOMPARE(vm->selectedCount(), 2);
        QTRY_VERIFY(shown(item(*view, "deleteErrorBar")));
        QVERIFY(item(*view, "deleteErrorText")->property("text").toString().startsWith(QStringLiteral("The dictations could not be deleted")));
        QTRY_COMPARE(rowsOf(view->rootObject()).size(), 2);

        // Once the disk takes writes again, the same delete goes through and the notice goes.
        QVERIFY(disk.setReadOnly(false));
        vm->deleteSelected();
        QVERIFY(vm->deleteError().isEmpty());
        QVERIFY(m_repository->isEmpty());
        QVERIFY(!shown(item(*view, "deleteErrorBar")));
        // The repository's folder lies on the small disk, so everything using it is released
        // before that disk goes out of scope: first the view, then the shared pointer, then the
        // store. The same steps in cleanup then find nothing left to do.
        view.reset();
        DictationRepository::setShared(nullptr);
        m_repository.reset();
    }

    void newDictationAppearsOnTop()
    {
        m_records << DictationRecord(QStringLiteral("first"));
        QVERIFY(m_repository->saveDictation(m_records.last()).ok());
        auto view = makeView();
        DictationsTabViewModel *vm = viewModel(*view);
        vm->toggleSelection(m_records[0].id);
        // Saved while the page is open: the label follows at once. The selection is held by id, so
        // it stays with "first" although a record was added.
        QVERIFY(m_repository->saveDictation(DictationRecord(QStringLiteral("second"))).ok());
        QCOMPARE(item(*view, "countLabel")->property("text").toString(), QStringLiteral("2 dictations"));
        QCOMPARE(vm->selection(), QStringList({m_records[0].id}));
        QTRY_COMPARE(rowsOf(view->rootObject()).size(), 2);
    }
};

// Needs a GUI application, unlike a plain store test, for the clipboard and the Qt Quick view.
QTEST_MAIN(TestDictationsTab)
#include "tst_dictationstab.moc"
