pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// One saved recording in the list: selection check box, title (search text marked), date, facts
// and either the transcript passage where the search text was found or the preview. A keystroke
// changes a row's lines (each with its mark) and nothing else.
ItemDelegate {
    id: root

    required property int index
    required property string recordId
    /** The title and the search text marked in it (none when the title does not hold it). */
    required property list<string> titleLine
    required property string dateText
    /** Duration, size and language (when known). */
    required property list<string> facts
    required property bool hasSpeakerAudio
    /** The found passage and the search text marked in it, else the preview unmarked. */
    required property list<string> detailLine
    required property bool selected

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
            // the symbol at 18 px in the middle of its 22 px target
            contentItem: Item {
                IconImage {
                    objectName: "selectionSymbol"
                    anchors.centerIn: parent
                    source: Theme.iconSource(root.selected ? "checkmark.circle.fill" : "circle")
                    sourceSize.width: 18
                    sourceSize.height: 18
                    color: root.selected ? Theme.quilmAccent : Theme.quilmSecondaryText
                }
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
                    implicitWidth: 0
                    maximumLineCount: 1
                    line: root.titleLine
                    font: QuilmTypography.headline
                    foregroundColor: palette.text
                }
                Label {
                    objectName: "date"
                    text: root.dateText
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
            }

            RowLayout {
                objectName: "facts"
                spacing: Theme.spacingXS
                // (at most three facts: a row's item given to another record keeps its labels)
                Repeater {
                    model: 3
                    Label {
                        required property int index
                        readonly property string fact: index < root.facts.length ? root.facts[index] : ""
                        objectName: "fact_" + index
                        visible: fact !== ""
                        textFormat: Text.PlainText
                        text: (index > 0 ? "\u00b7 " : "") + fact
                        font: QuilmTypography.caption
                        color: Theme.quilmSecondaryText
                    }
                }
                Label {
                    visible: root.hasSpeakerAudio
                    text: "\u00b7"
                    font: QuilmTypography.caption
                    color: Theme.quilmSecondaryText
                }
                IconImage {
                    objectName: "speakerAudio"
                    visible: root.hasSpeakerAudio
                    source: Theme.iconSource("speaker.wave.2")
                    sourceSize.width: 10
                    sourceSize.height: 10
                    color: Theme.quilmSecondaryText
                }
            }

            HighlightedText {
                objectName: "detail"
                Layout.fillWidth: true
                implicitWidth: 0
                maximumLineCount: 1
                visible: root.detailLine.length > 0 && root.detailLine[0] !== ""
                line: root.detailLine
                font: QuilmTypography.caption
                foregroundColor: Theme.quilmSecondaryText
            }
        }
    }
}
