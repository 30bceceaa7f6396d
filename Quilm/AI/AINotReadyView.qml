pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// Shown instead of suggestions while no language-model file is installed: what is missing and a
// way to the settings screen, where the model downloads are.
Item {
    id: root

    /** Why the AI cannot run; "noModelInstalled" is the only reason there is. */
    property string issue: "noModelInstalled"

    signal setupRequested()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        spacing: 16

        IconImage {
            Layout.alignment: Qt.AlignHCenter
            source: Theme.iconSource("arrow.down.circle")
            sourceSize.width: 48
            sourceSize.height: 48
            color: "#ff9f0a"
        }
        Label {
            objectName: "notReadyTitle"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("no_model_installed")
            font: QuilmTypography.headline
            color: Theme.quilmSecondaryText
        }
        Label {
            objectName: "notReadyMessage"
            Layout.fillWidth: true
            text: qsTr("no_model_installed_message")
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        QuilmButton {
            objectName: "downloadModelButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            isPrimary: true
            text: qsTr("download_model")
            font: Qt.font({ pixelSize: 12, weight: Font.Medium })
            onClicked: root.setupRequested()
        }
    }
}
