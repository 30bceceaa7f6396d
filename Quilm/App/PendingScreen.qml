pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.DesignSystem

// A top-level screen whose content is not available in this build: its header with the way back
// and an empty state.
Item {
    id: root

    required property string titleKey
    signal back()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScreenHeader {
            objectName: "screenHeader"
            Layout.fillWidth: true
            title: qsTr(root.titleKey)
            onBack: root.back()
        }

        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: qsTr("not_available_yet")
            font: QuilmTypography.body
            color: palette.placeholderText
        }
    }
}
