import QtQuick
import QtQuick.Layouts
import Quilm.DesignSystem

// One feature of the priming sheet's pitch: its symbol in a two-colour gradient, then a title and
// a line under it, on a card.
Rectangle {
    id: root

    required property string titleKey
    required property string subtitleKey
    /** The symbol's name, one of the bundled icons. */
    required property string iconName
    /** The symbol's gradient, from its top leading corner to its bottom trailing one. */
    required property color startColor
    required property color endColor

    Layout.fillWidth: true
    implicitHeight: Math.max(texts.implicitHeight, 32) + 28
    radius: 10
    color: Theme.quilmCard

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 14
        spacing: 14

        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Layout.alignment: Qt.AlignVCenter
            GradientIcon {
                objectName: "featureIcon"
                anchors.centerIn: parent
                systemName: root.iconName
                symbolSize: 24
                startColor: root.startColor
                endColor: root.endColor
            }
        }

        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            Text { text: qsTr(root.titleKey); font.pixelSize: 14; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Text { text: qsTr(root.subtitleKey); font.pixelSize: 12; color: Theme.quilmSecondaryText; wrapMode: Text.Wrap; Layout.fillWidth: true }
        }
    }
}
