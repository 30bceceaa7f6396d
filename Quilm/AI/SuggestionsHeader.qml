pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.AI
import Quilm.DesignSystem

// The bar on top of the suggestions panel: its title, the category chips, the refresh button while
// suggestions are on, and the switch that turns them on and off.
Rectangle {
    id: root

    property bool isEnabled: false
    /** Raw values of the selected categories. */
    property var selectedTypes: []
    property bool isGenerating: false
    /** Whether the owner handles the switch (toggleAttempted); otherwise the switch writes isEnabled (enabledEdited). */
    property bool handlesToggle: false

    signal refreshRequested()
    /** The switch's new value, for an owner that handles it. */
    signal toggleAttempted(bool value)
    /** The new value of isEnabled when no owner handles the switch. */
    signal enabledEdited(bool value)
    signal selectedTypesEdited(var types)

    // Switched off, the bar is all the panel shows: it keeps to the panel's 30 px.
    implicitHeight: root.isEnabled ? row.implicitHeight + 16 : Theme.suggestionsCollapsedHeight
    color: Qt.rgba(palette.button.r, palette.button.g, palette.button.b, 0.3)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8

        Row {
            objectName: "title"
            spacing: 6

            IconImage {
                anchors.verticalCenter: parent.verticalCenter
                source: Qt.resolvedUrl("icons/wand.and.stars.svg")
                sourceSize.width: 16
                sourceSize.height: 16
                color: root.palette.windowText
            }
            Label {
                objectName: "titleText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("ai_suggestions")
                font: QuilmTypography.headline
                color: root.palette.windowText
            }
        }

        Item { Layout.fillWidth: true }

        SuggestionTypeChips {
            objectName: "typeChips"
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            selectedTypes: root.selectedTypes
            isEnabled: root.isEnabled
            maxSelected: 3
            minSelected: 1
            onSelectedTypesEdited: types => root.selectedTypesEdited(types)
        }

        Item { Layout.fillWidth: true }

        AbstractButton {
            id: refreshButton
            objectName: "refreshButton"
            visible: root.isEnabled
            enabled: !root.isGenerating
            implicitWidth: 24
            implicitHeight: 24
            text: root.isGenerating ? qsTr("generating") : qsTr("refresh_suggestions")
            ToolTip.visible: hovered
            ToolTip.text: text
            onClicked: root.refreshRequested()

            contentItem: Item {
                BusyIndicator {
                    objectName: "progress"
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    visible: root.isGenerating
                    running: visible
                }
                IconImage {
                    anchors.centerIn: parent
                    visible: !root.isGenerating
                    source: Theme.iconSource("arrow.clockwise")
                    sourceSize.width: 14
                    sourceSize.height: 14
                    color: root.palette.windowText
                }
            }
        }

        QuilmSwitch {
            id: enableSwitch
            objectName: "enableSwitch"
            checked: root.isEnabled
            // The track alone: no label beside it.
            padding: 0
            Accessible.name: qsTr("ai_suggestions")
            onToggled: {
                const value = enableSwitch.checked
                // The switch shows the setting, not its own state: the owner decides.
                enableSwitch.checked = Qt.binding(() => root.isEnabled)
                if (root.handlesToggle)
                    root.toggleAttempted(value)
                else
                    root.enabledEdited(value)
            }
        }
    }
}
