pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Permissions

// Where the audio is processed. It must stay true while analytics or Google services are on,
// so it speaks of recording and processing, not of "nothing online".
Rectangle {
    id: root

    implicitHeight: row.implicitHeight + 2 * Theme.spacingSM
    radius: Theme.buttonCornerRadius
    color: Qt.rgba(Theme.quilmSuccess.r, Theme.quilmSuccess.g, Theme.quilmSuccess.b, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Theme.spacingSM
        spacing: Theme.spacingS
        IconImage {
            source: PermissionStyle.iconSource("lock.shield.fill")
            sourceSize.width: 14
            sourceSize.height: 14
            color: Theme.quilmSuccess
        }
        Text {
            objectName: "privacyText"
            Layout.fillWidth: true
            text: qsTr("permission_privacy_notice")
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
            wrapMode: Text.Wrap
        }
    }
}
