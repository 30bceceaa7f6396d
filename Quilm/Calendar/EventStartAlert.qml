import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quilm.Core
import Quilm.DesignSystem
import Quilm.Permissions

// Why a recording asked for from a calendar event did not start, in the record button's words,
// over the screen where it was asked; with the way to the microphone settings or to the speech
// models where that is what is missing.
Dialog {
    id: root
    objectName: "eventStartAlert"

    /** The string-table key of the message. */
    property string messageKey
    readonly property bool isPermission: messageKey === "microphone_permission_needed" || messageKey === "audio_engine_error"
    readonly property bool isModelMissing: messageKey === "speech_model_needed"

    function show(key: string): void {
        root.messageKey = key
        root.open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 2 * Theme.spacingXL : 400)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: Theme.spacingL
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingM
    title: root.isPermission ? qsTr("permission_required") : qsTr("recording_blocked_title")

    background: SheetBackground {}

    // It opens with "OK" focused.
    onOpened: DialogFocus.focusSafeButton(root.footer, "eventStartAlertOk")

    header: Label {
        objectName: "eventStartAlertTitle"
        text: root.title
        font: QuilmTypography.headline
        color: Theme.quilmPrimaryText
        elide: Label.ElideRight
        leftPadding: Theme.spacingL
        rightPadding: Theme.spacingL
        topPadding: Theme.spacingL
        bottomPadding: Theme.spacingS
    }

    contentItem: Label {
        objectName: "eventStartAlertMessage"
        text: qsTr(root.messageKey)
        font: QuilmTypography.body
        color: Theme.quilmSecondaryText
        wrapMode: Text.Wrap
    }

    footer: Control {
        leftPadding: Theme.spacingL
        rightPadding: Theme.spacingL
        bottomPadding: Theme.spacingL
        topPadding: 0
        contentItem: RowLayout {
            spacing: Theme.spacingS
            Item { Layout.fillWidth: true }
            QuilmButton {
                objectName: "eventStartAlertOk"
                text: qsTr("ok")
                onClicked: root.close()
            }
            QuilmButton {
                objectName: "eventStartAlertAction"
                isPrimary: true
                visible: root.isPermission || root.isModelMissing
                text: root.isModelMissing ? qsTr("choose_speech_model") : qsTr("open_settings")
                palette.dark: Theme.quilmAccentFill
                onClicked: {
                    root.close()
                    if (root.isModelMissing)
                        Navigation.openSettings("speechModel")
                    else
                        ModernPermissionService.openSystemSettingsFor("microphone")
                }
            }
        }
    }
}
