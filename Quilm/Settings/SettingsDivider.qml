import QtQuick
import QtQuick.Layouts
import Quilm.DesignSystem

// The thin line between two sections of the settings page.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.2)
}
