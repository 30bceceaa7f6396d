import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Core

// Not "pragma ComponentBehavior: Bound": Qt 6.4's Loader cannot build a bound component, and this
// file's views are built by Loaders.

// The last section of the settings page: a title and a button that opens the feedback sheet.
// Each opening builds a new sheet, so it starts empty, and whatever a closed sheet still had
// pending goes with it.
ColumnLayout {
    id: root

    /** The sheet is shown. */
    readonly property bool showFeedbackSheet: sheet.visible

    spacing: Theme.spacingSM

    Label {
        text: qsTr("feedback")
        font.pixelSize: QuilmTypography.subheadline.pixelSize
        font.weight: Font.DemiBold
        color: Theme.quilmPrimaryText
    }

    AbstractButton {
        id: openButton
        objectName: "openFeedbackButton"
        Layout.fillWidth: true
        padding: Theme.spacingSM
        onClicked: sheet.open()

        contentItem: RowLayout {
            spacing: Theme.spacingS
            IconImage {
                source: "qrc:/Quilm/Core/icons/envelope.badge.fill.svg"
                sourceSize.width: 16
                sourceSize.height: 16
                color: Theme.quilmAccent
            }
            Label {
                text: qsTr("send_feedback")
                font: QuilmTypography.body
                color: Theme.quilmPrimaryText
                Layout.fillWidth: true
            }
            IconImage {
                source: Theme.iconSource("chevron.right")
                sourceSize.width: 12
                sourceSize.height: 12
                color: Theme.quilmSecondaryText
            }
        }
        background: Rectangle {
            radius: Theme.cornerRadius
            color: Theme.quilmSecondaryBackground
        }
    }

    // A sheet holds the keyboard while it is open: Tab walks only its controls, Escape closes it.
    QuilmSheet {
        id: sheet
        objectName: "feedbackSheetPopup"
        width: 360
        height: 300

        contentItem: Loader {
            active: sheet.visible
            sourceComponent: FeedbackSheet {}
            // Connected here, where the popup's id is in scope, not from inside the sheet's component.
            onLoaded: (item as FeedbackSheet).dismissRequested.connect(sheet.close)
        }
    }
}
