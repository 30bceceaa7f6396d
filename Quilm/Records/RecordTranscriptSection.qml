pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Recording
import Quilm.Records
import Quilm.Transcription
import Quilm.Core

// The transcript of a recording's page: a header with re-transcription, the Markdown copy and the
// expand toggle, the first four lines (or all), and the progress of a running re-transcription.
Item {
    id: root

    required property RecordDetailViewModel viewModel
    property bool isTranscriptionExpanded: false
    readonly property int collapsedItemCount: 4
    readonly property int lineCount: viewModel.transcriptLineCount
    readonly property var lines: viewModel.transcriptLines
    readonly property bool canRetranscribe: viewModel.canRetranscribe
    readonly property bool incomplete: viewModel.transcriptIncomplete

    /** The expand or collapse animation runs. */
    property bool toggling: false
    /** A collapse runs: the lines past the first four stay until the box has closed. */
    property bool collapsing: false
    /** The box's height once collapsed: down to the foot of the last line kept. */
    property real collapsedHeight: 0

    /** Expands or collapses the transcript, sliding the lines' box open or shut. */
    function setExpanded(expanded) {
        if (expanded === root.isTranscriptionExpanded)
            return
        const last = lineRepeater.itemAt(Math.min(root.lineCount, root.collapsedItemCount) - 1)
        root.collapsedHeight = last ? last.y + last.height : 0
        root.toggling = true
        root.collapsing = !expanded
        root.isTranscriptionExpanded = expanded
    }

    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        width: root.width
        spacing: Theme.spacingSM

        RowLayout {
            objectName: "transcriptHeader"
            Layout.fillWidth: true

            Label {
                objectName: "transcriptTitle"
                text: qsTr("transcription")
                font: QuilmTypography.headline
            }
            Item { Layout.fillWidth: true }

            AbstractButton {
                objectName: "retranscribeButton"
                visible: root.lineCount > 0 || root.incomplete
                enabled: root.canRetranscribe && !root.viewModel.isRetranscribing
                implicitWidth: 32
                implicitHeight: 32
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: root.canRetranscribe ? qsTr("retranscribe_all") : qsTr("retranscribe_unavailable")
                onClicked: root.viewModel.retranscribeSession()
                contentItem: Item {
                    IconImage {
                        objectName: "retranscribeIcon"
                        anchors.centerIn: parent
                        source: Qt.resolvedUrl(root.viewModel.isRetranscribing ? "icons/hourglass.svg"
                                                                               : "icons/arrow.triangle.2.circlepath.svg")
                        sourceSize.width: 16
                        sourceSize.height: 16
                        color: root.canRetranscribe ? Theme.quilmAccent : Theme.quilmSecondaryText
                    }
                }
            }
            ActionIconButton {
                objectName: "copyTranscript"
                visible: root.lineCount > 0
                systemName: "doc.on.doc"
                color: Theme.quilmSecondaryText
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: qsTr("copy_to_clipboard")
                onClicked: root.viewModel.copyTranscription()
            }
            DisclosureRow {
                objectName: "expandToggle"
                visible: root.lineCount > root.collapsedItemCount
                textObjectName: "expandText"
                font: QuilmTypography.caption
                text: root.isTranscriptionExpanded ? qsTr("collapse") : qsTr("expand")
                expanded: root.isTranscriptionExpanded
                onClicked: root.setExpanded(!root.isTranscriptionExpanded)
            }
        }

        // The last speech was saved without its text: the page says so, and completes it from the
        // saved audio on request.
        Rectangle {
            objectName: "incompleteTranscriptBar"
            visible: root.incomplete
            Layout.fillWidth: true
            implicitHeight: incompleteRow.implicitHeight + 12
            color: "transparent"
            Rectangle {
                width: 3
                height: parent.height
                color: Theme.quilmWarning
            }
            RowLayout {
                id: incompleteRow
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingM
                Label {
                    objectName: "incompleteTranscriptText"
                    Layout.fillWidth: true
                    text: root.viewModel.isRetranscribing ? qsTr("transcript_completing") : qsTr("transcript_incomplete")
                    wrapMode: Text.Wrap
                    font: QuilmTypography.caption
                }
                QuilmButton {
                    objectName: "completeTranscript"
                    textOnly: true
                    visible: !root.viewModel.isRetranscribing
                    enabled: root.canRetranscribe
                    font: QuilmTypography.caption
                    text: qsTr("transcript_complete_action")
                    onClicked: root.viewModel.retranscribeSession()
                }
            }
        }

        Label {
            objectName: "noTranscription"
            visible: root.lineCount === 0
            text: qsTr("no_transcription")
            font.pixelSize: QuilmTypography.body.pixelSize
            font.italic: true
            color: Theme.quilmSecondaryText
        }

        // The lines, in a box whose height slides open and shut (0.2 s) when the transcript is
        // expanded or collapsed. Collapsing keeps the hidden lines until the box has closed over them.
        Item {
            id: linesBox
            Layout.fillWidth: true
            clip: true
            visible: root.lineCount > 0
            implicitHeight: root.isTranscriptionExpanded || !root.collapsing ? linesColumn.implicitHeight : root.collapsedHeight
            Layout.preferredHeight: implicitHeight
            Behavior on Layout.preferredHeight {
                enabled: root.toggling
                NumberAnimation {
                    id: slide
                    duration: 200
                    easing.type: Easing.InOutQuad
                    onRunningChanged: {
                        if (slide.running)
                            return
                        root.toggling = false
                        root.collapsing = false
                    }
                }
            }

            Column {
                id: linesColumn
                width: linesBox.width
                spacing: Theme.spacingSM

                Repeater {
                    id: lineRepeater
                    objectName: "transcriptLines"
                    model: root.isTranscriptionExpanded || root.collapsing ? root.lineCount
                                                                          : Math.min(root.lineCount, root.collapsedItemCount)
                    // the transcript lines are drawn for the dark card of the live transcript
                    Rectangle {
                        id: lineCard
                        required property int index
                        objectName: "transcriptLine_" + index
                        width: linesColumn.width
                        implicitHeight: line.implicitHeight + 2 * Theme.spacingXS
                        radius: Theme.cornerRadius
                        color: Theme.quilmCard
                        TranscriptionRow {
                            id: line
                            x: Theme.spacingS
                            y: Theme.spacingXS
                            width: lineCard.width - 2 * Theme.spacingS
                            animated: false
                            // a span whose audio is kept but not yet transcribed (a recording recovered after a crash)
                            text: root.lines[lineCard.index].text !== "" ? root.lines[lineCard.index].text : qsTr("not_transcribed_yet")
                            isMicrophone: root.lines[lineCard.index].isMicrophone
                            timestamp: root.lines[lineCard.index].timestamp
                        }
                    }
                }
            }
        }

        // the hidden lines' count, a quiet button across the whole width
        QuilmButton {
            objectName: "moreItems"
            visible: !root.isTranscriptionExpanded && root.lineCount > root.collapsedItemCount
            Layout.fillWidth: true
            textOnly: true
            labelColor: Theme.quilmSecondaryText
            font: QuilmTypography.caption
            topPadding: Theme.spacingS
            bottomPadding: Theme.spacingS
            text: qsTr("more_items").arg(Format.number(root.lineCount - root.collapsedItemCount))
            onClicked: root.setExpanded(true)
        }
    }

    RetranscriptionProgressOverlay {
        objectName: "retranscriptionOverlay"
        anchors.centerIn: parent
        visible: root.viewModel.isRetranscribing && root.viewModel.hasRetranscriptionProgress
        current: root.viewModel.retranscriptionCurrent
        total: root.viewModel.retranscriptionTotal
    }
}
