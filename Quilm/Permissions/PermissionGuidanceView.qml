pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Permissions

// The set-up sheet for the two permissions a recording needs. Put it in a Popup or Dialog and
// close that on dismissed(); it checks nothing when it opens.
Rectangle {
    id: root

    /** The permission service; a test may hand in a stand-in with the same members. */
    property var permissionService: ModernPermissionService
    /** True from a press of "Check Status" until that check has finished. */
    property bool isCheckingPermissions: false
    /** The last settings request found no settings program. */
    property bool settingsNotFound: false
    readonly property string microphoneState: permissionService.status.microphone
    readonly property string screenRecordingState: permissionService.status.screenRecording
    readonly property bool needsInstructions: !permissionService.status.allCoreGranted

    signal dismissed()

    implicitWidth: 500
    // As tall as its content, at most the window's height: the rest scrolls, nothing falls below.
    implicitHeight: Math.min(column.implicitHeight + 2 * Theme.spacingL, Window.height > 0 ? Window.height - 2 * Theme.spacingM : 600)
    // no surface of its own: the sheet's frame around it has the window's background colour
    color: "transparent"

    function checkStatus(): void {
        isCheckingPermissions = true
        permissionService.startSilentCheck()
    }

    function openSettings(type: string): void {
        settingsNotFound = !permissionService.openSystemSettingsFor(type)
    }

    function handleMicrophonePermission(): void {
        if (microphoneState === "unknown")
            permissionService.startMicrophoneRequest()
        else
            openSettings("microphone")
    }

    Connections {
        target: root.permissionService
        function onSilentCheckFinished(): void { root.isCheckingPermissions = false }
    }

    Flickable {
        id: scroller
        objectName: "guidanceScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.spacingL
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: QuilmScrollBar {}

        ColumnLayout {
            id: column
            x: Theme.spacingL
            y: Theme.spacingL
            width: scroller.width - 2 * Theme.spacingL
            spacing: Theme.spacingML

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSM
                IconImage {
                    objectName: "guidanceSymbol"
                    source: PermissionStyle.iconSource("mic.circle.fill")
                    sourceSize.width: QuilmTypography.title2.pixelSize
                    sourceSize.height: QuilmTypography.title2.pixelSize
                    color: Theme.quilmAccent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    spacing: Theme.spacingXS
                    Text {
                        objectName: "guidanceTitle"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: qsTr("permission_setup_title")
                        font.pixelSize: QuilmTypography.title2.pixelSize
                        font.weight: Font.DemiBold
                        color: Theme.quilmPrimaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("permission_setup_subtitle")
                        font: QuilmTypography.subheadline
                        color: Theme.quilmSecondaryText
                        wrapMode: Text.Wrap
                    }
                }
                RowLayout {
                    spacing: Theme.spacingS
                    QuilmButton {
                        objectName: "checkStatusButton"
                        enabled: !root.isCheckingPermissions
                        text: qsTr("permission_check_status")
                        font: QuilmTypography.caption
                        contentItem: Row {
                            spacing: Theme.spacingXS
                            IconImage {
                                anchors.verticalCenter: parent.verticalCenter
                                source: PermissionStyle.iconSource(root.isCheckingPermissions ? "arrow.clockwise" : "arrow.clockwise.circle")
                                sourceSize.width: 12
                                sourceSize.height: 12
                                color: Theme.quilmPrimaryText
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("permission_check_status")
                                font: QuilmTypography.caption
                                color: Theme.quilmPrimaryText
                            }
                        }
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("permission_check_status_tooltip")
                        onClicked: root.checkStatus()
                    }
                    QuilmButton {
                        objectName: "doneButton"
                        isPrimary: true
                        text: qsTr("permission_done")
                        onClicked: root.dismissed()
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.quilmSecondaryBackground
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.cardSpacing
                PermissionCard {
                    objectName: "microphoneCard"
                    Layout.fillWidth: true
                    title: qsTr("permission_microphone_title")
                    description: qsTr("permission_microphone_description")
                    status: root.microphoneState
                    // No input device at all: said in the words of the settings' device list.
                    statusText: root.microphoneState === "denied" && root.permissionService.noInputDevice === true ? qsTr("no_devices") : ""
                    systemImage: "mic.fill"
                    onGrant: root.handleMicrophonePermission()
                }
                PermissionCard {
                    objectName: "screenRecordingCard"
                    Layout.fillWidth: true
                    title: qsTr("permission_screen_recording_title")
                    description: qsTr("permission_screen_recording_description")
                    status: root.screenRecordingState
                    // No output to record from (none yet after the audio server came back): said so.
                    statusText: root.screenRecordingState === "denied" && root.permissionService.noOutputDevice === true ? qsTr("no_output_devices") : ""
                    systemImage: "display"
                    onGrant: root.openSettings("screenRecording")
                }
            }

            Text {
                objectName: "settingsNotFoundText"
                visible: root.settingsNotFound
                Layout.fillWidth: true
                text: qsTr("permission_settings_not_found")
                font: QuilmTypography.caption
                color: Theme.quilmError
                wrapMode: Text.Wrap
            }

            InstructionCard {
                objectName: "instructionCard"
                visible: root.needsInstructions
                Layout.fillWidth: true
            }

            PrivacyNotice {
                objectName: "privacyNotice"
                Layout.fillWidth: true
            }
        }
    }
}
