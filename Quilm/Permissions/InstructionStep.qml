pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quilm.DesignSystem

// One numbered step of the instructions.
RowLayout {
    id: root

    required property string number
    required property string title
    required property string detail

    spacing: Theme.spacingSM

    Rectangle {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 20
        Layout.preferredHeight: 20
        radius: 10
        color: Theme.quilmAccentFill
        Text {
            anchors.centerIn: parent
            text: root.number
            font.pixelSize: QuilmTypography.caption.pixelSize
            font.bold: true
            color: "#ffffff"
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXXS
        Text {
            Layout.fillWidth: true
            text: root.title
            font.pixelSize: QuilmTypography.subheadline.pixelSize
            font.weight: Font.Medium
            color: Theme.quilmPrimaryText
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: root.detail
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
            wrapMode: Text.Wrap
        }
    }
}
