pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Dictation

// Explains global dictation and input access before anything is asked: a pitch, then three steps.
Item {
    id: root
    objectName: "dictationPermissionSheet"

    property var hotkeyManager: GlobalHotkeyManager
    property bool showInstructions: false

    signal dismissed()

    // 40 around the content, 420 wide in all
    readonly property real framePadding: 40
    // the space above the buttons: 32 under the privacy badge, 20 under the return hint
    readonly property real footerGap: root.showInstructions ? 20 : 32
    implicitWidth: 420
    implicitHeight: column.implicitHeight + root.footerGap + footer.implicitHeight + 2 * framePadding
    opacity: 0
    scale: 0.95
    Component.onCompleted: present()

    /** The faces' opacity: the instructions fade in as they replace the pitch. */
    property real faceOpacity: 1

    /** Starts a presentation: on the pitch, fading in while it grows to its full size. */
    function present(): void {
        faceSwitch.stop()
        root.showInstructions = false
        root.faceOpacity = 1
        root.opacity = 0
        root.scale = 0.95
        appear.restart()
    }

    ParallelAnimation {
        id: appear
        NumberAnimation { target: root; property: "opacity"; to: 1; duration: 250; easing.type: Easing.OutQuad }
        NumberAnimation { target: root; property: "scale"; to: 1; duration: 250; easing.type: Easing.OutQuad }
    }
    NumberAnimation {
        id: faceSwitch
        target: root
        property: "faceOpacity"
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.InOutQuad
    }

    // each face is read from its top
    onShowInstructionsChanged: scroller.contentY = 0

    function close(): void {
        root.hotkeyManager.permissionSheetDismissed()
        root.dismissed()
    }

    // A window too low for the whole sheet (the pitch with a reason under the cards): the sheet
    // takes the window's height, what stands above the buttons scrolls, and a control reached with
    // Tab is scrolled into view. The buttons stay in sight under it.
    Flickable {
        id: scroller
        objectName: "permissionSheetScroll"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top
        anchors.bottomMargin: root.footerGap
        contentWidth: width
        contentHeight: column.implicitHeight + root.framePadding
        clip: true
        opacity: root.faceOpacity
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: QuilmScrollBar {}

        readonly property FocusScroller focusScroller: FocusScroller {
            flickable: scroller
            enabled: root.visible
        }

        ColumnLayout {
            id: column
            x: root.framePadding
            y: root.framePadding
            width: root.width - 2 * root.framePadding
            spacing: 0

            // The pitch: the header, the three features, the privacy badge and the two buttons.
            ColumnLayout {
                objectName: "pitchFace"
                visible: !root.showInstructions
                spacing: 0
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 16
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24
                    // The badge: a circle washed with the accent, fading from the top leading corner, and
                    // the keyboard in the accent, fading a little towards its foot.
                    Item {
                        objectName: "sheetBadge"
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 88
                        implicitHeight: 88
                        Canvas {
                            id: badgeWash
                            objectName: "badgeWash"
                            anchors.fill: parent
                            readonly property color from: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.2)
                            readonly property color to: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.05)
                            onPaint: {
                                const ctx = getContext("2d")
                                ctx.reset()
                                const wash = ctx.createLinearGradient(0, 0, badgeWash.width, badgeWash.height)
                                wash.addColorStop(0, badgeWash.from)
                                wash.addColorStop(1, badgeWash.to)
                                ctx.fillStyle = wash
                                ctx.beginPath()
                                ctx.arc(badgeWash.width / 2, badgeWash.height / 2, badgeWash.width / 2, 0, 2 * Math.PI)
                                ctx.fill()
                            }
                        }
                        GradientIcon {
                            objectName: "badgeSymbol"
                            anchors.centerIn: parent
                            systemName: "keyboard.fill"
                            symbolSize: 36
                            vertical: true
                            startColor: Theme.quilmAccent
                            endColor: Qt.rgba(Theme.quilmAccent.r, Theme.quilmAccent.g, Theme.quilmAccent.b, 0.8)
                        }
                    }
                    Text {
                        objectName: "sheetTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: qsTr("dictation_sheet_title")
                        font.pixelSize: 24; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText
                    }
                    Text {
                        objectName: "sheetSubtitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: qsTr("dictation_sheet_subtitle")
                        font.pixelSize: 14; color: Theme.quilmSecondaryText
                    }
                }

                ColumnLayout {
                    spacing: 12
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24
                    DictationFeatureCard {
                        objectName: "holdCard"
                        titleKey: "dictation_sheet_card_hold_title"
                        subtitleKey: "dictation_sheet_card_hold_subtitle"
                        iconName: "command.circle.fill"
                        startColor: Theme.quilmPurple
                        endColor: Qt.rgba(Theme.quilmPurple.r, Theme.quilmPurple.g, Theme.quilmPurple.b, 0.7)
                    }
                    DictationFeatureCard {
                        objectName: "pasteCard"
                        titleKey: "dictation_sheet_card_paste_title"
                        subtitleKey: "dictation_sheet_card_paste_subtitle"
                        iconName: "doc.on.clipboard.fill"
                        startColor: Theme.quilmBlue
                        endColor: Theme.quilmCyan
                    }
                    DictationFeatureCard {
                        objectName: "feedbackCard"
                        titleKey: "dictation_sheet_card_feedback_title"
                        subtitleKey: "dictation_sheet_card_feedback_subtitle"
                        iconName: "waveform.circle.fill"
                        startColor: Theme.quilmSuccess
                        endColor: Theme.quilmMint
                    }
                }

                Text {
                    objectName: "unavailableReason"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    visible: root.hotkeyManager.unavailableReason !== ""
                    text: root.hotkeyManager.unavailableReason
                    wrapMode: Text.Wrap; font.pixelSize: 12; color: Theme.quilmWarning
                }

                // The privacy badge: a shield and the promise on a green capsule with a green outline.
                Rectangle {
                    objectName: "privacyBadge"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: column.width
                    implicitWidth: privacyRow.implicitWidth + 32
                    implicitHeight: privacyRow.implicitHeight + 20
                    radius: height / 2
                    color: Qt.rgba(Theme.quilmSuccess.r, Theme.quilmSuccess.g, Theme.quilmSuccess.b, 0.1)
                    border.width: 1
                    border.color: Qt.rgba(Theme.quilmSuccess.r, Theme.quilmSuccess.g, Theme.quilmSuccess.b, 0.2)
                    RowLayout {
                        id: privacyRow
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: 10
                        IconImage {
                            objectName: "privacySymbol"
                            source: Theme.iconSource("checkmark.shield.fill")
                            sourceSize.width: 16
                            sourceSize.height: 16
                            color: Theme.quilmSuccess
                        }
                        Text {
                            objectName: "privacyText"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: qsTr("dictation_sheet_privacy")
                            font.pixelSize: 13; font.weight: Font.Medium; color: Theme.quilmSecondaryText
                        }
                    }
                }
            }

            ColumnLayout {
                visible: root.showInstructions
                spacing: 20
                Layout.fillWidth: true
                IconImage {
                    objectName: "instructionsSymbol"
                    Layout.alignment: Qt.AlignHCenter
                    source: Theme.iconSource("gearshape.fill")
                    sourceSize.width: 40
                    sourceSize.height: 40
                    color: Theme.quilmSecondaryText
                }
                Text {
                    objectName: "instructionsTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("dictation_sheet_instructions_title")
                    font.pixelSize: 20; font.weight: Font.DemiBold; color: Theme.quilmPrimaryText
                }
                // The three steps, padded 20 on a rounded box of their own.
                Rectangle {
                    objectName: "stepsBox"
                    Layout.fillWidth: true
                    implicitHeight: steps.implicitHeight + 40
                    radius: 12
                    color: Theme.quilmCard
                    ColumnLayout {
                        id: steps
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 16
                        Repeater {
                            // On Wayland the desktop's portal asks to confirm the shortcut and the typing.
                            model: [root.hotkeyManager.usesDesktopPortal ? "dictation_sheet_step_1_portal" : "dictation_sheet_step_1",
                                    "dictation_sheet_step_2", "dictation_sheet_step_3"]
                            RowLayout {
                                id: step
                                required property string modelData
                                required property int index
                                spacing: 12
                                Layout.fillWidth: true
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    implicitWidth: 24; implicitHeight: 24; radius: 12; color: Theme.quilmAccentFill
                                    Text { anchors.centerIn: parent; text: step.index + 1; color: "white"; font.bold: true; font.pixelSize: 13 }
                                }
                                Text {
                                    objectName: "step" + (step.index + 1)
                                    Layout.alignment: Qt.AlignTop
                                    Layout.fillWidth: true
                                    textFormat: Text.MarkdownText
                                    text: qsTr(step.modelData)
                                    wrapMode: Text.Wrap; font.pixelSize: 14; color: Theme.quilmPrimaryText
                                }
                            }
                        }
                    }
                }
                Text {
                    objectName: "returnHint"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("dictation_sheet_return_hint")
                    font.pixelSize: 13; color: Theme.quilmSecondaryText
                }
            }
        }
    }

    // The face's buttons, under what scrolls: "Not Now" and "Open Settings" on the pitch, "Done"
    // under the steps.
    RowLayout {
        id: footer
        objectName: "sheetButtons"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.framePadding
        opacity: root.faceOpacity
        spacing: 12
        QuilmButton {
            objectName: "notNowButton"
            visible: !root.showInstructions
            text: qsTr("dictation_sheet_not_now")
            onClicked: root.close()
        }
        QuilmButton {
            objectName: "openSettingsButton"
            visible: !root.showInstructions
            isPrimary: true
            text: qsTr("dictation_sheet_open_settings")
            onClicked: {
                root.hotkeyManager.requestAccessibilityPermission()
                root.hotkeyManager.openInputSettings()
                root.showInstructions = true
                faceSwitch.restart()
            }
        }
        QuilmButton {
            objectName: "doneButton"
            visible: root.showInstructions
            isPrimary: true
            text: qsTr("dictation_bubble_done")
            onClicked: root.close()
        }
    }
}
