pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem
import Quilm.AI

// One analysis type on offer: its symbol and name on the window's chip; raised under the pointer,
// faded while disabled.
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
