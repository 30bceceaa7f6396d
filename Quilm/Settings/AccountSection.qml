pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Settings

// The account row: a small Google sign-in button while nobody is signed in, else a badge with the
// user's e-mail address that asks before signing out.
ColumnLayout {
    id: root
    objectName: "accountSection"

    /** What the row does; the shared sign-in service unless a test hands in its own. */
    property AccountActions actions: AccountActions {}
    /** The sign-out confirmation is open. */
    readonly property bool showLogoutConfirmation: logoutConfirmation.visible

    spacing: Theme.spacingS

    Label {
        objectName: "accountTitle"
        text: qsTr("account")
        font.pixelSize: QuilmTypography.subheadline.pixelSize
        font.weight: Font.DemiBold
        color: Theme.quilmPrimaryText
    }

    AbstractButton {
        id: authenticatedBadge
        objectName: "authenticatedBadge"
        visible: root.actions.isAuthenticated
        // A bare AbstractButton has no size of its own: as wide as the address and the chevron.
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        onClicked: logoutConfirmation.open()
        contentItem: Row {
            spacing: 4
            Label {
                objectName: "accountEmail"
                // As wide as the address; only an address wider than the whole row is elided.
                width: Math.min(implicitWidth, Math.max(0, (root.parent ? root.parent.width : implicitWidth) - 16))
                anchors.verticalCenter: parent.verticalCenter
                text: root.actions.userEmail !== "" ? root.actions.userEmail : qsTr("user")
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
            IconImage {
                objectName: "accountChevron"
                anchors.verticalCenter: parent.verticalCenter
                source: Theme.iconSource("chevron.down")
                sourceSize.width: 8
                sourceSize.height: 8
                color: Theme.quilmSecondaryText
            }
        }
        background: Item {}
    }

    AbstractButton {
        id: signInButton
        objectName: "signInButton"
        visible: !root.actions.isAuthenticated && root.actions.isSignInAvailable
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        onClicked: root.actions.signIn()
        contentItem: RowLayout {
            spacing: 4
            Label {
                text: "G"
                font.pixelSize: 11
                font.bold: true
                color: "black"
            }
            Label {
                objectName: "signInText"
                text: qsTr("sign_in")
                font: QuilmTypography.caption
                color: "black"
            }
        }
        background: Rectangle {
            radius: 4
            color: "white"
            border.width: 1
            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
        }
    }

    // A build without a Google client cannot sign in: it says so instead of offering the button.
    Label {
        objectName: "signInUnavailable"
        visible: !root.actions.isAuthenticated && !root.actions.isSignInAvailable
        Layout.fillWidth: true
        text: qsTr("google_sign_in_unavailable")
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
        wrapMode: Text.WordWrap
    }

    // A sign-in that failed (declined in the browser, no network, refused by Google) says why here.
    Label {
        objectName: "signInProblem"
        visible: !root.actions.isAuthenticated && root.actions.signInProblem !== ""
        Layout.fillWidth: true
        text: qsTr(root.actions.signInProblem)
        textFormat: Text.PlainText
        font: QuilmTypography.caption
        color: Theme.quilmErrorText
        wrapMode: Text.WordWrap
    }

    ConfirmationDialog {
        id: logoutConfirmation
        objectName: "signOutConfirmation"
        title: qsTr("sign_out")
        message: qsTr("sign_out_confirm_message")
        confirmText: qsTr("sign_out")
        messageObjectName: "signOutMessage"
        confirmObjectName: "confirmSignOutButton"
        cancelObjectName: "cancelSignOutButton"
        onConfirmed: root.actions.signOut()
    }
}
