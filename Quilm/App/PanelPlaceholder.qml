pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A panel of the main screen whose content is not available in this build: its title and an
// empty state.
Rectangle {
    id: root

    required property string titleKey

    color: palette.base
    clip: true

    Label {
        id: title
        objectName: "title"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: Theme.spacingS
        text: qsTr(root.titleKey)
        font: QuilmTypography.subheadline
        color: palette.placeholderText
    }

    Label {
        anchors.centerIn: parent
        visible: root.height > title.height * 3
        text: qsTr("not_available_yet")
        font: QuilmTypography.body
        color: palette.placeholderText
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: palette.mid
    }
}
