pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem
import "SuggestionStyle.js" as SuggestionStyle

// One suggestion category in the header's row: its symbol and name on the window's chip, checked
// in the category's colour while selected, faded while suggestions are off.
QuilmChip {
    id: root

    /** Raw value of the category ("info", ...). */
    required property string category
    property bool isSelected: false
    property bool isEnabled: true

    enabled: isEnabled
    checked: isSelected
    tint: SuggestionStyle.colorOf(category)
    text: qsTr(category)
    icon.source: Qt.resolvedUrl("icons/" + SuggestionStyle.symbolOf(root.category) + ".svg")
}
