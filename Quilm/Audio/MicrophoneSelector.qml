pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.Audio
import Quilm.DesignSystem

// The input-device picker: a system-default entry, one entry per device, and the device in use.
ColumnLayout {
    id: root

    property MicrophoneSelectorModel model: MicrophoneSelectorModel {}

    spacing: Theme.spacingS

    // The design system's bundled symbols, plus the device symbols this module brings.
    readonly property list<string> ownIcons: ["mic", "airpodspro", "laptopcomputer"]

    function iconSource(name: string): url {
        return ownIcons.indexOf(name) >= 0 ? Qt.resolvedUrl("icons/" + name + ".svg") : Theme.iconSource(name)
    }

    RowLayout {
        Layout.fillWidth: true

        Label {
            text: qsTr("microphone")
            font.pixelSize: QuilmTypography.subheadline.pixelSize
            font.weight: Font.DemiBold
            color: Theme.quilmPrimaryText
        }
        Item {
            Layout.fillWidth: true
        }
        Label {
            objectName: "noDevicesLabel"
            visible: !root.model.hasDevices
            text: qsTr("no_devices")
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
        }
    }

    QuilmComboBox {
        id: picker
        objectName: "microphonePicker"
        Layout.fillWidth: true
        model: root.model
        // with no input device there is nothing to choose: the system default is no device either
        enabled: root.model.hasDevices
        currentIndex: root.model.selectedIndex
        displayText: currentIndex <= 0 ? qsTr("system_default") : currentText
        textRole: "name"
        onActivated: index => root.model.select(index)

        delegate: ItemDelegate {
            id: entry
            required property int index
            required property string name
            required property string iconSymbol
            required property bool isDefault
            required property bool isSystemDefault

            width: ListView.view ? ListView.view.width : picker.width
            highlighted: picker.highlightedIndex === index
            text: isSystemDefault ? qsTr("system_default") : name
            background: ComboEntryMark { control: entry }
            contentItem: RowLayout {
                spacing: Theme.spacingS
                IconImage {
                    objectName: "deviceIcon"
                    source: root.iconSource(entry.iconSymbol)
                    sourceSize.width: 16
                    sourceSize.height: 16
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    color: Theme.quilmPrimaryText
                }
                Label {
                    textFormat: Text.PlainText
                    text: entry.text
                    font: picker.font
                    color: Theme.quilmPrimaryText
                    elide: Text.ElideRight
                    Layout.fillWidth: !entry.isDefault
                }
                Label {
                    visible: entry.isDefault
                    text: qsTr("default_label")
                    font: picker.font
                    color: Theme.quilmSecondaryText
                    Layout.fillWidth: true
                }
            }
            // The divider between the system-default entry and the devices.
            Rectangle {
                visible: entry.isSystemDefault
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.quilmTertiaryText
            }
        }
    }

    Label {
        objectName: "statusLabel"
        textFormat: Text.PlainText
        text: !root.model.hasDevices ? qsTr("using_no_device")
              : root.model.currentDeviceName.length > 0 ? qsTr("using_device").arg(root.model.currentDeviceName)
              : qsTr("using_system_default")
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
    }
}
