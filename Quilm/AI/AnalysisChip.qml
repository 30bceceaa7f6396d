pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem
import Quilm.AI

// One analysis type on offer: icon and name on a capsule; accent on hover, greyed while disabled.
AbstractButton {
    id: root

    /** Raw value of the analysis type ("summary", ...). */
    required property string type
    property bool isDisabled: false
    property bool isHovered: false

    objectName: "analysisChip_" + type
    enabled: !isDisabled
    hoverEnabled: true
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6

    onHoveredChanged: {
        if (!root.isDisabled)
            root.isHovered = root.hovered
    }
    onIsDisabledChanged: root.isHovered = !root.isDisabled && root.hovered

    readonly property color foreground: root.isDisabled
        ? Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.5)
        : (root.isHovered ? "white" : Theme.quilmPrimaryText)

    background: Rectangle {
        radius: height / 2
        color: root.isDisabled ? Qt.rgba(Theme.quilmCard.r, Theme.quilmCard.g, Theme.quilmCard.b, 0.5)
                               : (root.isHovered ? Theme.quilmAccentFill : Theme.quilmCard)
        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.InOutQuad }
        }
    }

    contentItem: AnalysisTypeLabel {
        type: root.type
        iconSize: 11
        font: QuilmTypography.caption
        color: root.foreground
    }
}
