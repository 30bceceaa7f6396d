pragma ComponentBehavior: Bound
import QtQuick
import Quilm.AI
import Quilm.DesignSystem

// The analysis types that can still be requested, one chip each, in a row that scrolls sideways.
Flickable {
    id: root

    /** Raw values of the types on offer, in the order to show them. */
    property var availableTypes: []
    property bool isDisabled: false

    signal select(string type)

    implicitHeight: chips.implicitHeight
    contentWidth: chips.implicitWidth
    contentHeight: chips.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    // A chip reached with Tab beyond the strip's edge is scrolled into view.
    readonly property FocusScroller focusScroller: FocusScroller {
        flickable: root
        enabled: root.visible
        margin: 2
    }

    Row {
        id: chips
        spacing: 8
        leftPadding: 2
        rightPadding: 2

        Repeater {
            model: root.availableTypes
            delegate: AnalysisChip {
                required property string modelData
                type: modelData
                isDisabled: root.isDisabled
                onClicked: root.select(modelData)
            }
        }
    }
}
