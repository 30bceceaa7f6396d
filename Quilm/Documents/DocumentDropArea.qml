import QtQuick

// The drop target for files dragged from the file manager. It only collects the dropped files'
// URLs and drives the highlight; which kinds to import, and the import itself, are the handler's.
DropArea {
    id: root
    objectName: "documentDropArea"

    /** A drag carrying files hovers over the area. */
    property bool isTargeted: false

    /** Once per drop, with the dropped local files' URLs (any extension). */
    signal filesDropped(var urls)

    function fileUrls(urls): var {
        const files = []
        for (let i = 0; i < urls.length; ++i) {
            const url = urls[i].toString()
            if (url.startsWith("file:"))
                files.push(urls[i])
        }
        return files
    }

    onEntered: (drag) => {
        if (!drag.hasUrls || root.fileUrls(drag.urls).length === 0) {
            drag.accepted = false
            return
        }
        console.debug("📂 Drop entered")
        drag.accept(Qt.CopyAction)
        root.isTargeted = true
    }
    onExited: root.isTargeted = false
    onDropped: (drop) => {
        root.isTargeted = false
        const files = root.fileUrls(drop.urls)
        console.info("📂 Drop: " + files.length + " items")
        if (files.length === 0) {
            drop.accepted = false
            return
        }
        drop.accept(Qt.CopyAction)
        root.filesDropped(files)
    }
}
