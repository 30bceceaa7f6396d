pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import "SuggestionStyle.js" as SuggestionStyle

// One live suggestion: its category's symbol and name, the selectable text, and a button that puts
// the text on the clipboard.
Rectangle {
    id: root

    /** Raw value of the category. */
    required property string category
    required property string content

    readonly property color categoryColor: SuggestionStyle.colorOf(category)

    implicitHeight: layout.implicitHeight + 24
    radius: 8
    color: Theme.quilmSecondaryBackground
    clip: true

    /** Replaces the clipboard's content with the suggestion's text, nothing else. */
    function copyContent() {
        // The shown text is the content as plain text: copy all of it, then leave no selection behind.
        contentText.selectAll()
        contentText.copy()
        contentText.deselect()
    }

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 12

        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignTop

            IconImage {
                objectName: "categoryIcon"
                anchors.centerIn: parent
                source: Qt.resolvedUrl("icons/" + SuggestionStyle.symbolOf(root.category) + ".svg")
                sourceSize.width: 20
                sourceSize.height: 20
                color: root.categoryColor
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4

            Label {
                objectName: "categoryLabel"
                text: qsTr(root.category).toUpperCase()
                font.pixelSize: 10
                color: root.categoryColor
            }
            TextEdit {
                id: contentText
                objectName: "contentText"
                Layout.fillWidth: true
                text: root.content
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 13
                color: root.palette.text
                selectionColor: root.palette.highlight
                selectedTextColor: root.palette.highlightedText
            }
        }

        ActionIconButton {
            objectName: "copyButton"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            systemName: "doc.on.doc"
            symbolSize: QuilmTypography.caption.pixelSize
            color: Theme.quilmSecondaryText
            ToolTip.visible: hovered
            ToolTip.text: qsTr("copy_to_clipboard")
            onClicked: root.copyContent()
        }
    }
}
