pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.AI
import Quilm.DesignSystem
import Quilm.Records

// The page of one saved recording: its facts, its transcript and its AI analyses. The host's
// header shows the title; the page reports when it has deleted its recording.
ScrollView {
    id: root

    /** The recording shown. */
    property string recordId
    /** The recording was deleted; the host goes back to its list. */
    signal recordDeleted()
    /** The calendar chip: the host opens the calendar at the event. */
    signal navigateToCalendar(string eventId)

    readonly property RecordDetailViewModel viewModel: RecordDetailViewModel {
        recordId: root.recordId
        onRecordDeleted: root.recordDeleted()
    }
    readonly property string title: viewModel.title
    readonly property bool hasTranscript: viewModel.transcriptLineCount > 0

    objectName: "recordDetail"
    padding: Theme.spacingM
    contentWidth: availableWidth
    // a scroll bar only while the page is taller than the view
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    // A control reached with Tab (an analysis chip at the foot of the page) is scrolled into view.
    readonly property FocusScroller focusScroller: FocusScroller {
        flickable: root.contentItem as Flickable
        enabled: root.visible
    }

    // A card made for a chosen analysis type is laid out at the foot of the page, often below what
    // shows: after each frame drawn with it, the page scrolls until the card lies wholly in view.
    // It comes at the height of its waiting line and grows when its text arrives: then it is
    // brought wholly into view again.
    property Item newCard: null
    property Item awaitedCard: null
    Connections {
        target: root.awaitedCard
        function onItemStatusChanged(): void {
            const card = root.awaitedCard as AIAnalysisItem
            if (card.itemStatus !== "loading") {
                root.awaitedCard = null
                // its text is laid out in a frame or two to come: it is revealed once it has grown
                root.heightBeforeText = card.height
                textLayoutWait.restart()
                root.newCard = card
            }
        }
    }
    property real heightBeforeText: -1
    Timer {
        id: textLayoutWait
        interval: 1000
        onTriggered: {
            root.heightBeforeText = -1
            if (root.newCard && !root.focusScroller.reveal(root.newCard))
                root.newCard = null
        }
    }
    Connections {
        target: root.newCard ? root.Window.window : null
        function onFrameSwapped(): void {
            const card = root.newCard
            // (a frame begun before the card was laid out shows it at no width yet)
            if (card && card.parent && card.width !== card.parent.width)
                return
            if (card && textLayoutWait.running && card.height === root.heightBeforeText)
                return
            if (!card || !root.focusScroller.reveal(card))
                root.newCard = null
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: Theme.spacingM

        RecordMetadataSection {
            objectName: "metadataSection"
            Layout.fillWidth: true
            viewModel: root.viewModel
            onDeleteRequested: deleteDialog.open()
            onCalendarRequested: eventId => root.navigateToCalendar(eventId)
        }

        // A delete the store refused (a read-only disk): the page stays and says why.
        Rectangle {
            objectName: "recordDeleteErrorBar"
            visible: root.viewModel.deleteError !== ""
            Layout.fillWidth: true
            implicitHeight: deleteErrorRow.implicitHeight + 12
            color: "transparent"
            Rectangle {
                width: 3
                height: parent.height
                color: Theme.quilmError
            }
            RowLayout {
                id: deleteErrorRow
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingM
                Label {
                    objectName: "recordDeleteErrorText"
                    Layout.fillWidth: true
                    text: qsTr("recording_delete_failed").arg(root.viewModel.deleteError)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: QuilmTypography.caption
                }
                QuilmButton {
                    objectName: "dismissRecordDeleteError"
                    textOnly: true
                    font: QuilmTypography.caption
                    text: qsTr("ok")
                    onClicked: root.viewModel.dismissDeleteError()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        RecordTranscriptSection {
            objectName: "transcriptSection"
            Layout.fillWidth: true
            viewModel: root.viewModel
        }

        Rectangle { visible: root.hasTranscript; Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        AIAnalysisZone {
            objectName: "analysisSection"
            visible: root.hasTranscript
            Layout.fillWidth: true
            analyses: root.viewModel.analyses
            availableTypes: root.viewModel.availableTypes
            isGenerating: root.viewModel.isGenerating
            onGenerateRequested: type => root.viewModel.generateAnalysis(type)
            onRequestedCardAdded: card => {
                root.newCard = card
                root.awaitedCard = (card as AIAnalysisItem).itemStatus === "loading" ? card : null
            }
            onDeleteRequested: id => root.viewModel.deleteAnalysis(id)
            onRetryRequested: id => root.viewModel.retryAnalysis(id)
            onCopyRequested: text => root.viewModel.copyText(text)
        }
    }

    ConfirmationDialog {
        id: deleteDialog
        objectName: "deleteRecordDialog"
        title: qsTr("delete_recording")
        message: qsTr("delete_recording_message")
        confirmText: qsTr("delete")
        messageObjectName: "deleteRecordMessage"
        confirmObjectName: "confirmDeleteRecord"
        cancelObjectName: "cancelDeleteRecord"
        // a failure is shown on the page, which stays
        onConfirmed: root.viewModel.deleteRecording()
    }
}
