pragma ComponentBehavior: Bound
import QtQuick
import Quilm.AI
import Quilm.DesignSystem
import "SuggestionStyle.js" as SuggestionStyle

// The category choice: one chip per suggestion category in a strip that scrolls sideways when
// the header is too narrow. A tap adds or removes its category within the allowed selection size.
Flickable {
    id: root

    /** Raw values of the selected categories. */
    property var selectedTypes: []
    property bool isEnabled: true
    property int maxSelected: 3
    property int minSelected: 1

    /** The selection a tap produced; the owner stores it. */
    signal selectedTypesEdited(var types)

    implicitWidth: chips.implicitWidth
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

    function isSelected(category: string): bool {
        for (let i = 0; i < root.selectedTypes.length; ++i) {
            if (root.selectedTypes[i] === category)
                return true
        }
        return false
    }

    function toggleType(category: string) {
        if (!root.isEnabled)
            return
        // The whole stored set counts, also members that are no category.
        const next = []
        for (let i = 0; i < root.selectedTypes.length; ++i)
            next.push(root.selectedTypes[i])
        const at = next.indexOf(category)
        if (at >= 0) {
            if (next.length <= root.minSelected)
                return
            next.splice(at, 1)
        } else {
            if (next.length >= root.maxSelected)
                return
            next.push(category)
        }
        root.selectedTypesEdited(next)
    }

    Row {
        id: chips
        spacing: 6

        Repeater {
            model: SuggestionStyle.categories

            delegate: TypeChip {
                required property string modelData
                objectName: "typeChip_" + modelData
                category: modelData
                isSelected: root.isSelected(modelData)
                isEnabled: root.isEnabled
                onClicked: root.toggleType(modelData)
            }
        }
    }
}
