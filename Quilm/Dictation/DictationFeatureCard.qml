import QtQuick
import QtQuick.Layouts
import Quilm.DesignSystem

// One feature of the priming sheet's pitch: a title and a line under it, on a card.
Rectangle {
    id: root

    required property string titleKey
    required property string subtitleKey

    Layout.fillWidth: true
    implicitHeight: texts.implicitHeight + 28
    radius: 10
    color: Theme.quilmCard

    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 14
        spacing: 2
        Text { text: qsTr(root.titleKey); font.pixelSize: 14; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText; wrapMode: Text.Wrap; Layout.fillWidth: true }
        Text { text: qsTr(root.subtitleKey); font.pixelSize: 12; color: Theme.quilmSecondaryText; wrapMode: Text.Wrap; Layout.fillWidth: true }
    }
}
