pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// One saved recording in the list: selection check box, title (search text marked), date, facts
// and either the transcript passage where the search text was found or the preview.
ItemDelegate {
    id: root

    required property int index
    required property string recordId
    required property string title
    required property string dateText
    /** Duration, size and language (when known). */
    required property list<string> facts
    required property bool hasSpeakerAudio
    required property bool titleMatchesSearch
    required property string detailText
    required property bool detailIsPassage
    required property bool selected
    /** The list's search text, as typed. */
    property string searchText

    signal toggleSelection()

    objectName: "recordRow_" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    padding: Theme.spacingS
    leftPadding: Theme.listMargin
    rightPadding: Theme.listMargin
    topPadding: Theme.spacingXS
    bottomPadding: Theme.spacingXS
    background: Rectangle {
        color: root.index % 2 ? palette.alternateBase : palette.base
        // The row the keyboard is on while the list has the focus: Return opens it.
        Rectangle {
            objectName: "keyboardMark"
            anchors.fill: parent
            anchors.margins: 1
            visible: root.ListView.isCurrentItem && root.ListView.view !== null && root.ListView.view.activeFocus
            color: "transparent"
            radius: Theme.buttonCornerRadius
            border.width: Theme.focusRingWidth
            border.color: Theme.quilmFocusRing
        }
    }

    contentItem: RowLayout {
        spacing: 10

        AbstractButton {
            objectName: "selectionBox"
            // the list is the Tab stop; its rows are reached with the arrow keys
            focusPolicy: Qt.NoFocus
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            onClicked: root.toggleSelection()
            contentItem: IconImage {
                source: Theme.iconSource(root.selected ? "checkmark.circle.fill" : "circle")
                sourceSize.width: 18
                sourceSize.height: 18
                color: root.selected ? Theme.quilmAccent : palette.placeholderText
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXS

            RowLayout {
                Layout.fillWidth: true
                HighlightedText {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: root.title
                    // (a title without the search text is not laid out again at each keystroke)
                    highlight: root.titleMatchesSearch ? root.searchText : ""
                    font: QuilmTypography.headline
                    foregroundColor: palette.text
                    maximumLineCount: 1
                }
                Label {
                    objectName: "date"
                    text: root.dateText
                    font: QuilmTypography.caption
                    color: palette.placeholderText
                }
            }

            RowLayout {
                objectName: "facts"
                spacing: Theme.spacingXS
                Repeater {
                    model: root.facts
                    Label {
                        required property int index
                        required property string modelData
                        objectName: "fact_" + index
                        textFormat: Text.PlainText
                        text: (index > 0 ? "\u00b7 " : "") + modelData
                        font: QuilmTypography.caption
                        color: palette.placeholderText
                    }
                }
                Label {
                    visible: root.hasSpeakerAudio
                    text: "\u00b7"
                    font: QuilmTypography.caption
                    color: palette.placeholderText
                }
                IconImage {
                    objectName: "speakerAudio"
                    visible: root.hasSpeakerAudio
                    source: Theme.iconSource("speaker.wave.2")
                    sourceSize.width: 10
                    sourceSize.height: 10
                    color: palette.placeholderText
                }
            }

            HighlightedText {
                objectName: "detail"
                Layout.fillWidth: true
                visible: root.detailText !== ""
                text: root.detailText
                highlight: root.detailIsPassage ? root.searchText : ""
                font: QuilmTypography.caption
                foregroundColor: palette.placeholderText
                maximumLineCount: 1
            }
        }
    }
}
