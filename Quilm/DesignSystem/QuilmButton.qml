pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// The app's one button family, all of one height so that buttons side by side line up: primary
// (accent fill, white text), secondary (a quiet fill), destructive (error fill, white text) and
// text (no fill, accent text, for links and quiet actions in a bar). An icon, when given, stands
// before the text. It has no hover, focus or disabled look of its own; only pressing shows, as a
// slight shrink.
Button {
    id: root

    property bool isPrimary: false
    /**
     * Filled with the error colour: the action deletes or signs out. The keyboard comes to it only
     * by the user's own Tab, never handed over (DialogFocus.safeControl()).
     */
    property bool destructive: false
    /** Text only, in the accent colour, with no fill. */
    property bool textOnly: false
    /** The small control size: footnote text, as high as the least pointer target. */
    property bool small: false

    /** The text's and the icon's colour; a quiet text button may take the secondary colour. */
    property color labelColor: root.textOnly ? (root.destructive ? Theme.quilmError : Theme.quilmAccent)
                                        : root.isPrimary || root.destructive ? "#ffffff" : Theme.quilmPrimaryText

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(root.small ? Theme.pointerTarget : Theme.buttonHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: root.textOnly ? Theme.spacingS : root.small ? Theme.spacingSM : Theme.spacingM
    rightPadding: root.textOnly ? Theme.spacingS : root.small ? Theme.spacingSM : Theme.spacingM
    topPadding: 0
    bottomPadding: 0
    spacing: Theme.spacingXS
    font: root.small ? QuilmTypography.footnote : QuilmTypography.body
    icon.width: 14
    icon.height: 14
    icon.color: root.labelColor

    scale: down ? 0.95 : 1.0
    Behavior on scale {
        NumberAnimation { duration: 100; easing.type: Easing.InOutQuad }
    }

    contentItem: IconLabel {
        spacing: root.spacing
        display: root.display
        icon: root.icon
        text: root.text
        font: root.font
        color: root.labelColor
    }

    background: Rectangle {
        implicitHeight: root.small ? Theme.pointerTarget : Theme.buttonHeight
        radius: Theme.buttonCornerRadius
        color: root.textOnly ? "transparent"
             : root.destructive ? Theme.quilmErrorFill
             : root.isPrimary ? Theme.quilmAccentFill : Theme.quilmRaised
    }
}
