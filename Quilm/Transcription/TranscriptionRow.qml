pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.Core
import Quilm.DesignSystem

// One transcript bubble: who spoke, the text and its start time. Live rows play a short appear
// animation; rows of a saved recording (animated false) show at once.
Item {
    id: root

    required property string text
    required property bool isMicrophone
    required property date timestamp
    property bool animated: true
    property bool isVisible: !animated
    /** How long the icon, text, time and background take to change: 300 ms to appear, 200 ms for a new text. */
    property int transitionMs: 300
    /** Whether the row is made: the text a list's row is made with comes as a change, and is none. */
    property bool made: false

    readonly property color speakerColor: isMicrophone ? Theme.quilmAccent : Theme.quilmSuccess
    readonly property string speakerLabel: (isMicrophone ? qsTr("you") : qsTr("they")) + ":"

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 2 * Theme.spacingXS

    Rectangle {
        objectName: "bubbleBackground"
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(Theme.quilmPrimaryText.r, Theme.quilmPrimaryText.g, Theme.quilmPrimaryText.b, 0.05)
        scale: root.isVisible ? 1.0 : 1.02
        Behavior on scale { enabled: root.animated; NumberAnimation { duration: root.transitionMs; easing.type: Easing.InOutQuad } }
    }

    Row {
        id: row
        x: 0
        y: Theme.spacingXS
        width: root.width
        spacing: Theme.spacingSM

        // the symbol at 13 px in its 20 x 16 frame
        Item {
            objectName: "speakerIconFrame"
            width: 20
            height: 16
            scale: root.isVisible ? 1.0 : 0.8
            opacity: root.isVisible ? 1.0 : 0.7
            Behavior on scale { enabled: root.animated; NumberAnimation { duration: root.transitionMs; easing.type: Easing.InOutQuad } }
            Behavior on opacity { enabled: root.animated; NumberAnimation { duration: root.transitionMs; easing.type: Easing.InOutQuad } }
            IconImage {
                objectName: "speakerIcon"
                anchors.centerIn: parent
                // the palette's blue and green, which keep 3:1 on the card (the files' own colours do not)
                color: root.isMicrophone ? Theme.quilmAccent : Theme.quilmSuccess
                source: root.isMicrophone ? "icons/person.fill.svg" : "icons/speaker.wave.2.fill.svg"
                sourceSize.width: 13
                sourceSize.height: 13
            }
        }

        Column {
            width: row.width - 20 - row.spacing
            spacing: Theme.spacingXS

            Label {
                objectName: "speakerLabel"
                textFormat: Text.PlainText
                text: root.speakerLabel
                color: root.speakerColor
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "bubbleText"
                width: parent.width
                textFormat: TextEdit.PlainText
                text: root.text
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.quilmPrimaryText
                font: QuilmTypography.body
                opacity: root.isVisible ? 1.0 : 0.8
                Behavior on opacity { enabled: root.animated; NumberAnimation { duration: root.transitionMs; easing.type: Easing.InOutQuad } }
            }
            Label {
                objectName: "bubbleTime"
                text: Format.time(root.timestamp)
                color: Theme.quilmSecondaryText
                font: QuilmTypography.caption
                opacity: root.isVisible ? 1.0 : 0.8
                Behavior on opacity { enabled: root.animated; NumberAnimation { duration: root.transitionMs; easing.type: Easing.InOutQuad } }
            }
        }
    }

    Timer {
        id: reappear
        interval: 100
        onTriggered: root.isVisible = true
    }

    onTextChanged: {
        if (!animated || !made)
            return
        transitionMs = 200
        isVisible = false
        reappear.restart()
    }

    Component.onCompleted: {
        made = true
        if (animated)
            isVisible = true
    }
}
