pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Calendar
import Quilm.Records

// The facts of a recording's page: duration, size, language, system audio, the calendar chip and
// the delete control, then the creation time.
ColumnLayout {
    id: root

    required property RecordDetailViewModel viewModel

    /** The trash button: the page asks for confirmation. */
    signal deleteRequested()
    /** The calendar chip of a recording that belongs to an event. */
    signal calendarRequested(string eventId)

    spacing: Theme.spacingS

    RowLayout {
        objectName: "metadataRow"
        Layout.fillWidth: true
        spacing: Theme.spacingSM

        RecordFactLabel {
            objectName: "duration"
            iconSource: Qt.resolvedUrl("icons/clock.svg")
            text: root.viewModel.durationText
        }
        RecordFactLabel {
            objectName: "size"
            iconSource: Qt.resolvedUrl("icons/doc.svg")
            text: root.viewModel.sizeText
        }
        RecordFactLabel {
            objectName: "language"
            visible: root.viewModel.languageText !== ""
            iconSource: Qt.resolvedUrl("icons/globe.svg")
            text: root.viewModel.languageText
        }
        RecordFactLabel {
            objectName: "dualAudio"
            visible: root.viewModel.hasSpeakerAudio
            iconSource: Theme.iconSource("speaker.wave.2")
            text: qsTr("dual_audio_fact")
        }
        Item { Layout.fillWidth: true }

        AbstractButton {
            objectName: "calendarChip"
            visible: root.viewModel.eventId !== ""
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("view_in_calendar")
            onClicked: root.calendarRequested(root.viewModel.eventId)
            padding: 0
            leftPadding: Theme.spacingS
            rightPadding: Theme.spacingS
            topPadding: Theme.spacingXS
            bottomPadding: Theme.spacingXS
            background: Rectangle {
                radius: 6
                color: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.1)
            }
            contentItem: RowLayout {
                spacing: 6
                MeetingTypeIndicator {
                    type: root.viewModel.meetingType
                    showLabel: false
                    size: "compact"
                }
                Label {
                    objectName: "meetingTypeName"
                    text: qsTr(root.viewModel.meetingTypeKey)
                    font.pixelSize: 11
                }
                IconImage {
                    source: Theme.iconSource("calendar")
                    sourceSize.width: 12
                    sourceSize.height: 12
                    color: palette.text
                }
            }
        }

        ActionIconButton {
            objectName: "deleteRecording"
            destructive: true
            systemName: "trash"
            color: Theme.quilmError
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("delete_recording")
            onClicked: root.deleteRequested()
        }
    }

    Label {
        objectName: "createdLine"
        text: qsTr("created") + " " + root.viewModel.createdText
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
    }
}
