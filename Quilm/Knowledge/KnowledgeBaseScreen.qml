import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Documents
import Quilm.Knowledge
import Quilm.Recording

// The knowledge base: a header with the way back, three tabs (recordings, documents, dictations)
// and the selected tab's content. The tabs' contents are views of their own subsystems, handed in
// as components; until one is given, the tab says it is not available yet.
Item {
    id: root

    /** The recordings list with its record detail; sets openRecordTitle while a record is open. */
    property Component recordingsContent: null
    /** The document library; the library's own documents tab unless the host gives another. */
    property Component documentsContent: documentsTab
    /** The dictation history. */
    property Component dictationsContent: null

    /** The title of the record the recordings tab shows, or "" while it shows its list. */
    property string openRecordTitle: ""
    /** The record the recordings tab shows (the screen owns the choice), or "" for its list. */
    property string openRecordId: ""
    /** Why the embedding model cannot be had now, in the interface language; empty when it can. */
    readonly property string modelFailureText: knowledgeState.modelFailureText
    /** recordings, documents or dictations. */
    property string selectedTab: "recordings"
    /** Set while a file drag hovers over the screen on the documents tab. */
    property bool isDropTargeted: false

    signal back()
    signal navigateToCalendar(string eventId)
    /** Asks the recordings tab to go back to its list. */
    signal closeRecordRequested()

    readonly property var tabs: ["recordings", "documents", "dictations"]
    /** The symbol each tab shows beside its title. */
    readonly property var tabIcons: ({ recordings: "waveform", documents: "doc.text", dictations: "text.bubble" })

    /** Shows the record @p recordId on the recordings tab. */
    function openRecord(recordId: string): void {
        root.selectedTab = "recordings"
        root.openRecordId = recordId
    }

    /** Empties the selection of the tab @p tab shows (its content, or a frame holding it); false when it had none. */
    // (untyped: a tab's content is any item, and only the lists' have the function)
    function emptyTabSelection(tab): bool {
        if (!tab)
            return false
        if (typeof tab.emptySelection === "function")
            return tab.emptySelection()
        for (let i = 0; i < tab.children.length; ++i) {
            const child = tab.children[i]
            if (child instanceof Loader && root.emptyTabSelection(child.item))
                return true
        }
        return false
    }

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    RAGStatusBarModel {
        id: knowledgeState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScreenHeader {
            objectName: "screenHeader"
            Layout.fillWidth: true
            title: root.openRecordTitle !== "" ? root.openRecordTitle : qsTr("knowledge_base")
            // Escape empties the shown list's selection before it leaves, wherever the keyboard is
            // on the screen (a tab, the search field), as it does from a row of the list.
            escapeFirst: () => root.openRecordTitle === "" && root.emptyTabSelection(content.item)
            onBack: {
                if (root.openRecordTitle !== "") {
                    root.openRecordTitle = ""
                    root.openRecordId = ""
                    root.closeRecordRequested()
                } else {
                    root.back()
                }
            }
        }

        TabBar {
            id: tabBar
            objectName: "tabPicker"
            visible: root.openRecordTitle === ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            currentIndex: root.tabs.indexOf(root.selectedTab)
            onCurrentIndexChanged: root.selectedTab = root.tabs[currentIndex]

            // A segmented picker: the tabs lie in one quiet track and the selected one is raised
            // above it, in the primary text colour; the others stay flat, in the secondary one.
            background: Rectangle {
                implicitHeight: 30
                radius: Theme.buttonCornerRadius + 2
                color: Theme.quilmSecondaryBackground
                border.width: 1
                border.color: Theme.quilmSeparator
            }
            spacing: 2
            padding: 2

            Repeater {
                model: root.tabs
                TabButton {
                    id: tabButton
                    required property string modelData
                    objectName: "tab_" + modelData
                    text: qsTr(modelData)
                    icon.source: Theme.iconSource(root.tabIcons[modelData])
                    icon.width: 14
                    icon.height: 14
                    implicitHeight: 26
                    // (the row unnamed: an id inside a deferred contentItem would build it at once)
                    contentItem: Item {
                        implicitWidth: children[0].implicitWidth
                        implicitHeight: children[0].implicitHeight
                        Row {
                            anchors.centerIn: parent
                            spacing: 6
                            IconImage {
                                objectName: "tabIcon"
                                anchors.verticalCenter: parent.verticalCenter
                                source: tabButton.icon.source
                                sourceSize.width: tabButton.icon.width
                                sourceSize.height: tabButton.icon.height
                                color: tabButton.checked ? Theme.quilmPrimaryText : Theme.quilmSecondaryText
                            }
                            Text {
                                objectName: "tabTitle"
                                anchors.verticalCenter: parent.verticalCenter
                                text: tabButton.text
                                textFormat: Text.PlainText
                                font: QuilmTypography.body
                                color: tabButton.checked ? Theme.quilmPrimaryText : Theme.quilmSecondaryText
                            }
                        }
                    }
                    background: Rectangle {
                        objectName: "tabBackground"
                        radius: Theme.buttonCornerRadius
                        color: tabButton.checked ? Theme.quilmRaised
                             : tabButton.hovered ? Qt.rgba(Theme.quilmRaised.r, Theme.quilmRaised.g, Theme.quilmRaised.b, 0.4)
                             : "transparent"
                    }
                }
            }
        }

        // The knowledge base's database could not be opened: said on every tab, since nothing is
        // indexed in it, searched or removed from it until it can be.
        Label {
            objectName: "knowledgeOpenError"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            visible: knowledgeState.storeOpenError !== ""
            text: knowledgeState.storeOpenErrorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: QuilmTypography.caption
            color: Theme.quilmError
        }

        Loader {
            id: content
            objectName: "tabContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: root.selectedTab === "recordings" ? recordingsTab
                           : root.selectedTab === "documents" ? (root.documentsContent ? root.documentsContent : pendingTab)
                           : (root.dictationsContent ? root.dictationsContent : pendingTab)
        }
    }

    Component {
        id: recordingsTab
        ColumnLayout {
            objectName: "recordingsTab"
            spacing: 0
            // a recordings list places the bar itself, under its filters
            RAGStatusBar {
                objectName: "ragStatusBar"
                Layout.fillWidth: true
                visible: root.openRecordTitle === "" && !root.recordingsContent
                totalRecordings: RecordsRepository.recordCount
                recordsLoaded: RecordsRepository.isLoaded
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.recordingsContent ? root.recordingsContent : pendingTab
            }
        }
    }

    Component {
        id: documentsTab
        DocumentsTab {
            objectName: "documentsTab"
            // a document that failed for want of the embedding model says why, as the recordings do
            modelFailureText: root.modelFailureText
        }
    }

    Component {
        id: pendingTab
        Label {
            objectName: "pendingTab"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: qsTr("not_available_yet")
            font: QuilmTypography.body
            color: palette.placeholderText
        }
    }

    // Files dragged over the screen while the documents tab is shown: imported and indexed at once.
    // It lies under the content, so a drag over the documents tab goes to the tab's own target and
    // this one takes the drags over the header and the tab picker.
    KnowledgeDropDelegate {
        id: dropDelegate
        isDocumentsTab: root.selectedTab === "documents"
    }
    DropArea {
        id: drop
        objectName: "knowledgeDropArea"
        anchors.fill: parent
        z: -1
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            if (!dropDelegate.dropEntered(drag.urls)) {
                drag.accepted = false
                return
            }
            drag.accept(Qt.CopyAction)
            root.isDropTargeted = true
        }
        onExited: root.isDropTargeted = false
        onDropped: (dropEvent) => {
            if (!dropDelegate.isDocumentsTab) {
                dropEvent.accepted = false
                return
            }
            root.isDropTargeted = false
            if (dropDelegate.performDrop(dropEvent.urls))
                dropEvent.accept(Qt.CopyAction)
            else
                dropEvent.accepted = false
        }
    }

    Rectangle {
        objectName: "documentDropOverlay"
        anchors.fill: parent
        visible: root.isDropTargeted && root.selectedTab === "documents"
        color: Qt.rgba(Theme.quilmAccentFill.r, Theme.quilmAccentFill.g, Theme.quilmAccentFill.b, 0.92)
        Column {
            anchors.centerIn: parent
            spacing: 16
            IconImage {
                anchors.horizontalCenter: parent.horizontalCenter
                source: Theme.iconSource("arrow.down.doc.fill")
                sourceSize.width: 56
                sourceSize.height: 56
                color: "white"
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("import_document")
                font: Qt.font({ pixelSize: 22, weight: Font.Bold })
                color: "white"
            }
        }
    }
}
