pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// The app's one chip: a capsule at least as high as Theme.chipHeight with a symbol (icon.source)
// and a short name, for a kind to pick or to toggle. It sits on the card colour in the primary text
// colour and is raised under the pointer; checked, it takes its tint: a faint fill of it, and its
// border, symbol and text. Disabled, it fades (a checked one less than the others). A chip whose
// kind has colours of its own sets chipBackground, chipForeground and chipBorder.
AbstractButton {
    id: root

    /** The colour of the checked state, at least 4.5:1 on the surface behind the chip. */
    property color tint: Theme.quilmAccent

    function faded(base: color, alpha: real): color {
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }

    /** The symbol's and the text's colour. */
    property color chipForeground: !root.enabled ? faded(Theme.quilmSecondaryText, root.checked ? 0.6 : 0.4)
                                   : root.checked ? root.tint : Theme.quilmPrimaryText
    /** The capsule's fill. */
    property color chipBackground: !root.enabled ? (root.checked ? faded(Theme.quilmSecondaryText, 0.1) : faded(Theme.quilmCard, 0.5))
                                   : root.checked ? faded(root.tint, 0.2)
                                   : root.hovered ? Theme.quilmRaised : Theme.quilmCard
    /** The capsule's one-pixel outline. */
    property color chipBorder: !root.enabled ? (root.checked ? faded(Theme.quilmSecondaryText, 0.3) : "transparent")
                               : root.checked ? root.tint : "transparent"

    implicitWidth: Math.max(Theme.chipHeight, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(Theme.chipHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.spacingS
    rightPadding: Theme.spacingS
    topPadding: 0
    bottomPadding: 0
    spacing: Theme.spacingXS
    hoverEnabled: true
    font: QuilmTypography.footnote
    icon.width: 12
    icon.height: 12
    icon.color: root.chipForeground
    Accessible.name: text

    // (the symbol and the text stand on whole pixels, where a thin symbol keeps its contrast)
    contentItem: Row {
        spacing: root.spacing

        IconImage {
            objectName: "chipIcon"
            y: Math.round((parent.height - height) / 2)
            visible: String(root.icon.source) !== ""
            source: root.icon.source
            sourceSize.width: root.icon.width
            sourceSize.height: root.icon.height
            color: root.chipForeground
        }
        Text {
            objectName: "chipText"
            y: Math.round((parent.height - height) / 2)
            textFormat: Text.PlainText
            text: root.text
            font: root.font
            color: root.chipForeground
        }
    }

    background: Rectangle {
        objectName: "chipBackground"
        implicitHeight: Theme.chipHeight
        radius: height / 2
        color: root.chipBackground
        border.width: 1
        border.color: root.chipBorder
        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.InOutQuad }
        }
    }
}
