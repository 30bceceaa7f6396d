import QtQuick
import QtTest
import Quilm.Documents

// The document row: its status by precedence, what its menu offers in each state, and that every
// control only signals the list.
Item {
    id: root
    width: 480
    height: 200

    function makeDocument(fields) {
        const base = {
            id: "doc_1767225600_0a1b2c3d", title: "Quarterly report", originalFilename: "Quarterly report.pdf",
            fileType: "pdf", icon: "doc.richtext", fileSizeBytes: 123456, formattedFileSize: "123 KB",
            createdAt: new Date(2026, 0, 1, 9, 30), isIndexed: false, hasFailed: false, chunkCount: 0, lastError: ""
        }
        for (const key in fields)
            base[key] = fields[key]
        return base
    }

    Component {
        id: rowComponent
        DocumentRow { width: 480 }
    }

    SignalSpy { id: spy }

    TestCase {
        name: "DocumentRow"
        when: windowShown

        function openMenu(row) {
            mouseClick(findChild(row, "documentActionButton"))
            const menu = findChild(row, "documentMenu")
            tryCompare(menu, "opened", true)
            return menu
        }

        function menuItem(row, name) {
            const item = findChild(row, name)
            verify(item, "menu item " + name)
            return item
        }

        function test_states_data() {
            return [
                { tag: "indexed with a stale error", fields: { isIndexed: true, chunkCount: 12, lastError: "old failure" },
                  queued: false, indexing: false, status: "indexed", symbol: "checkmark.circle.fill",
                  label: qsTr("document_indexed"), index: false, reindex: true, chunks: true },
                { tag: "failed and queued", fields: { hasFailed: true, lastError: "Import failed: x" },
                  queued: true, indexing: false, status: "queued", symbol: "clock.badge.checkmark.fill",
                  label: qsTr("document_queued"), index: true, reindex: false, chunks: false },
                { tag: "indexing whatever it holds", fields: { isIndexed: true, chunkCount: 3, lastError: "x" },
                  queued: true, indexing: true, status: "indexing", symbol: "",
                  label: qsTr("document_indexing"), index: false, reindex: false, chunks: true },
                { tag: "failed", fields: { hasFailed: true, lastError: "Import failed: PDF is password-protected" },
                  queued: false, indexing: false, status: "failed", symbol: "exclamationmark.circle.fill",
                  label: qsTr("document_index_failed"), index: true, reindex: false, chunks: false },
                { tag: "never indexed", fields: {},
                  queued: false, indexing: false, status: "pending", symbol: "clock.arrow.circlepath",
                  label: qsTr("document_pending"), index: true, reindex: false, chunks: false }
            ]
        }

        function test_states(data) {
            const row = createTemporaryObject(rowComponent, root, {
                document: makeDocument(data.fields), isQueued: data.queued, isIndexing: data.indexing })
            verify(row)
            compare(row.status, data.status)
            const spinner = findChild(row, "documentStatusSpinner")
            const icon = findChild(row, "documentStatusIcon")
            compare(spinner.visible, data.indexing)
            compare(icon.visible, !data.indexing)
            // a failed row says why on the row itself
            compare(findChild(row, "documentError").visible, data.status === "failed")
            if (!data.indexing)
                compare(icon.Accessible.name, data.symbol)
            const menu = openMenu(row)
            compare(menuItem(row, "documentMenuStatus").text, data.label)
            compare(menuItem(row, "documentMenuIndex").visible, data.index)
            compare(menuItem(row, "documentMenuReindex").visible, data.reindex)
            compare(menuItem(row, "documentMenuChunks").visible, data.chunks)
            compare(menuItem(row, "documentMenuError").visible, data.status === "failed")
            compare(menuItem(row, "documentMenuShow").visible, true)
            compare(menuItem(row, "documentMenuDelete").visible, true)
            compare(menuItem(row, "documentMenuType").text, "PDF")
            compare(menuItem(row, "documentMenuSize").text, "123 KB")
            menu.close()
        }

        // The menu is made when it first opens, not with the row (a long list makes none), and
        // the button, the keyboard's openMenu() and a later opening all show the same one.
        function test_menuMadeOnlyWhenOpened() {
            const row = createTemporaryObject(rowComponent, root, { document: makeDocument({}) })
            waitForRendering(row)
            compare(findChild(row, "documentMenu"), null)
            compare(findChild(row, "documentMenuDelete"), null)
            const menu = openMenu(row)
            compare(menuItem(row, "documentMenuDelete").text, qsTr("delete"))
            menu.close()
            tryCompare(menu, "opened", false)
            row.openMenu()
            tryCompare(menu, "opened", true)
            compare(findChild(row, "documentMenu"), menu)
            menu.close()
        }

        function test_indexActionTextAndDetails() {
            const failed = createTemporaryObject(rowComponent, root, {
                document: makeDocument({ hasFailed: true, lastError: "Import failed: Text file is empty" }) })
            openMenu(failed).close()
            compare(menuItem(failed, "documentMenuIndex").text, qsTr("retry"))
            compare(menuItem(failed, "documentMenuError").text, "Import failed: Text file is empty")
            compare(failed.statusTooltip, "Import failed: Text file is empty")
            compare(findChild(failed, "documentError").text, "Import failed: Text file is empty")
            compare(createTemporaryObject(rowComponent, root, { document: makeDocument({}) }).statusTooltip, qsTr("document_pending"))

            const fresh = createTemporaryObject(rowComponent, root, { document: makeDocument({}) })
            openMenu(fresh).close()
            compare(menuItem(fresh, "documentMenuIndex").text, qsTr("document_index_now"))

            const indexed = createTemporaryObject(rowComponent, root, {
                document: makeDocument({ isIndexed: true, chunkCount: 12 }) })
            openMenu(indexed).close()
            compare(menuItem(indexed, "documentMenuChunks").text, "12 " + qsTr("document_chunks").toLowerCase())
            compare(findChild(indexed, "documentFileSize").text, "123 KB")
        }

        // A failed document's menu: the error under the status line in the secondary colour; the
        // delete entry, text and symbol, in the destructive (error) colour.
        function test_menuColours() {
            const failed = createTemporaryObject(rowComponent, root, {
                document: makeDocument({ hasFailed: true, lastError: "Import failed: Text file is empty" }) })
            openMenu(failed)
            const same = (a, b) => Math.abs(a.r - b.r) < 0.01 && Math.abs(a.g - b.g) < 0.01 && Math.abs(a.b - b.b) < 0.01 && Math.abs(a.a - b.a) < 0.01
            const error = menuItem(failed, "documentMenuError")
            verify(same(error.contentItem.color, Qt.rgba(0.7, 0.7, 0.72, 1)), "the error line in " + error.contentItem.color)
            const remove = menuItem(failed, "documentMenuDelete")
            verify(same(remove.contentItem.color, Qt.rgba(1, 0.42, 0.39, 1)), "delete in " + remove.contentItem.color)
            verify(same(remove.icon.color, Qt.rgba(1, 0.42, 0.39, 1)), "its symbol in " + remove.icon.color)
        }

        function test_longNamesStayOnOneLine() {
            const longText = "A very long document title that would never fit into the row ".repeat(4)
            const row = createTemporaryObject(rowComponent, root, {
                width: 320, document: makeDocument({ title: longText, originalFilename: longText + ".md" }) })
            waitForRendering(row)
            const title = findChild(row, "documentTitle")
            const name = findChild(row, "documentFileName")
            compare(title.lineCount, 1)
            verify(title.truncated)
            compare(name.lineCount, 1)
            verify(name.truncated)
            verify(title.height < 2 * title.font.pixelSize + 4)
        }

        function test_controlsOnlySignal_data() {
            return [
                { tag: "checkbox", control: "documentCheckbox", signal: "toggleSelection", fields: {} },
                { tag: "index", control: "documentMenuIndex", signal: "indexRequested", fields: {} },
                { tag: "re-index", control: "documentMenuReindex", signal: "reindexRequested", fields: { isIndexed: true } },
                { tag: "show", control: "documentMenuShow", signal: "showInFolderRequested", fields: {} },
                { tag: "delete", control: "documentMenuDelete", signal: "deleteRequested", fields: {} }
            ]
        }

        function test_controlsOnlySignal(data) {
            const row = createTemporaryObject(rowComponent, root, { document: makeDocument(data.fields) })
            spy.clear()
            spy.target = row
            spy.signalName = data.signal
            if (data.control === "documentCheckbox") {
                const control = findChild(row, data.control)
                verify(control)
                mouseClick(control)
            } else {
                const menu = openMenu(row)
                const control = findChild(row, data.control)
                verify(control)
                control.triggered()
                menu.close()
            }
            compare(spy.count, 1)
            // the row keeps no state: the selection comes back only through isSelected
            compare(row.isSelected, false)
        }

        function test_selectionCircle() {
            const row = createTemporaryObject(rowComponent, root, { document: makeDocument({}), isSelected: true })
            compare(findChild(row, "documentCheckbox").Accessible.name, "checkmark.circle.fill")
            row.isSelected = false
            compare(findChild(row, "documentCheckbox").Accessible.name, "circle")
        }
    }
}
