pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Permissions

// What to do in the desktop's sound settings while a recording permission is missing.
Rectangle {
    id: root

    implicitHeight: column.implicitHeight + 2 * Theme.cardPadding
    radius: Theme.cornerRadius
    color: Qt.rgba(Theme.quilmCard.r, Theme.quilmCard.g, Theme.quilmCard.b, 0.5)
    border.width: 1
    border.color: Qt.rgba(Theme.quilmWarning.r, Theme.quilmWarning.g, Theme.quilmWarning.b, 0.3)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.cardPadding
        spacing: Theme.spacingSM

        RowLayout {
            spacing: Theme.spacingS
            IconImage {
                source: PermissionStyle.iconSource("lightbulb.circle.fill")
                sourceSize.width: 16
                sourceSize.height: 16
                color: Theme.quilmWarning
            }
            Text {
                text: qsTr("permission_instructions_title")
                font: QuilmTypography.headline
                color: Theme.quilmPrimaryText
            }
        }
        ColumnLayout {
            objectName: "instructionSteps"
            Layout.fillWidth: true
            spacing: Theme.spacingS
            Repeater {
                model: [
                    { number: "1", title: qsTr("permission_step_open_settings_title"), detail: qsTr("permission_step_open_settings_detail") },
                    { number: "2", title: qsTr("permission_step_microphone_title"), detail: qsTr("permission_step_microphone_detail") },
                    { number: "3", title: qsTr("permission_step_output_title"), detail: qsTr("permission_step_output_detail") },
                    { number: "4", title: qsTr("permission_step_check_title"), detail: qsTr("permission_step_check_detail") }
                ]
                InstructionStep {
                    required property var modelData
                    objectName: "instructionStep_" + modelData.number
                    Layout.fillWidth: true
                    number: modelData.number
                    title: modelData.title
                    detail: modelData.detail
                }
            }
        }
    }
}
