pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// The app's one chip: a capsule of one height (Theme.chipHeight) with a symbol (icon.source) and a
// short name, for a kind to pick or to toggle. It sits on the card colour in the primary text
// colour and is raised under the pointer; checked, it takes its tint: a faint fill of it, and its
// border, symbol and text. Disabled, it fades (a checked one less than the others).
AbstractButton {
    id: root

    /** The colour of the checked state, at least 4.5:1 on the surface behind the chip. */
    property color tint: Theme.quilmAccent

    function faded(base: color, alpha: real): color {
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }

    readonly property color foreground: !root.enabled ? faded(Theme.quilmSecondaryText, root.checked ? 0.6 : 0.4)
                                        : root.checked ? root.tint : Theme.quilmPrimaryText

    implicitWidth: Math.max(Theme.chipHeight, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Theme.chipHeight
    leftPadding: Theme.spacingS
    rightPadding: Theme.spacingS
    topPadding: 0
    bottomPadding: 0
    spacing: Theme.spacingXS
    hoverEnabled: true
    font: QuilmTypography.footnote
    icon.width: 12
    icon.height: 12
    icon.color: root.foreground
    Accessible.name: text

    // (the symbol and the text stand on whole pixels, where a thin symbol keeps its contrast)
    contentItem: Row {
        spacing: root.spacing

        IconImage {
            y: Math.round((parent.height - height) / 2)
            visible: String(root.icon.source) !== ""
            source: root.icon.source
            sourceSize.width: root.icon.width
            sourceSize.height: root.icon.height
            color: root.foreground
        }
        Text {
            y: Math.round((parent.height - height) / 2)
            textFormat: Text.PlainText
            text: root.text
            font: root.font
            color: root.foreground
        }
    }

    background: Rectangle {
        implicitHeight: Theme.chipHeight
        radius: height / 2
        color: !root.enabled ? (root.checked ? root.faded(Theme.quilmSecondaryText, 0.1) : root.faded(Theme.quilmCard, 0.5))
             : root.checked ? root.faded(root.tint, 0.2)
             : root.hovered ? Theme.quilmRaised : Theme.quilmCard
        border.width: 1
        border.color: !root.enabled ? (root.checked ? root.faded(Theme.quilmSecondaryText, 0.3) : "transparent")
                    : root.checked ? root.tint : "transparent"
        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.InOutQuad }
        }
    }
}
