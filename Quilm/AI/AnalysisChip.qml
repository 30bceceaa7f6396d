pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem
import Quilm.AI

// One analysis type on offer: its symbol and name on the window's chip, on the card colour; under
// the pointer it takes the accent fill with white text, and it fades while disabled.
QuilmChip {
    id: root

    /** Raw value of the analysis type ("summary", ...). */
    required property string type
    property bool isDisabled: false
    property bool isHovered: false

    objectName: "analysisChip_" + type
    enabled: !isDisabled
    text: names.text
    icon.source: Qt.resolvedUrl("icons/" + names.icon(root.type) + ".svg")
    font: QuilmTypography.caption
    icon.width: 11
    icon.height: 11
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6

    chipBackground: root.isDisabled ? root.faded(Theme.quilmCard, 0.5)
                  : root.isHovered ? Theme.quilmAccentFill : Theme.quilmCard
    chipForeground: root.isDisabled ? root.faded(Theme.quilmSecondaryText, 0.5)
                  : root.isHovered ? "#ffffff" : Theme.quilmPrimaryText
    chipBorder: "transparent"

    onHoveredChanged: {
        if (!root.isDisabled)
            root.isHovered = root.hovered
    }
    onIsDisabledChanged: root.isHovered = !root.isDisabled && root.hovered

    // (the type's name and symbol, as the cards show them)
    AnalysisTypeLabel {
        id: names
        type: root.type
        visible: false
    }
}
