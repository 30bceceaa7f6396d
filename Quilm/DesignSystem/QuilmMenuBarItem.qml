import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu's title in the menu bar: body text on the bar's own background, on the raised fill while
// the pointer is over it, it is pressed or its menu is open or chosen from the keyboard.
MenuBarItem {
    id: root

    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    leftPadding: Theme.spacingS
    rightPadding: Theme.spacingS
    topPadding: Theme.spacingXS
    bottomPadding: Theme.spacingXS
    font: QuilmTypography.body
    hoverEnabled: true

    contentItem: Text {
        objectName: "menuTitle"
        text: root.text
        font: root.font
        color: Theme.quilmPrimaryText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    // the fill inside the bar and clear of its line
    topInset: 2
    bottomInset: 3

    background: Rectangle {
        radius: Theme.buttonCornerRadius
        color: root.down || root.highlighted || root.hovered ? Theme.quilmRaised : "transparent"
    }
}
