pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The app's button: accent fill with white text when primary, a quiet fill otherwise. It has no
// hover, focus or disabled look of its own; only pressing shows, as a slight shrink.
Button {
    id: root

    property bool isPrimary: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    font: QuilmTypography.body

    scale: down ? 0.95 : 1.0
    Behavior on scale {
        NumberAnimation { duration: 100; easing.type: Easing.InOutQuad }
    }

    contentItem: Text {
        textFormat: Text.PlainText
        text: root.text
        font: root.font
        color: root.isPrimary ? "#ffffff" : Theme.quilmPrimaryText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.buttonCornerRadius
        color: root.isPrimary ? Theme.quilmAccentFill : Theme.quilmRaised
    }
}
