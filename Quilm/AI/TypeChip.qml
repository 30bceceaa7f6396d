pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem
import "SuggestionStyle.js" as SuggestionStyle

// One suggestion category in the header's row: its symbol and name on the window's chip. Selected,
// it is drawn in the category's colour on a faint fill of it; not selected, it is an outline in the
// secondary colour; while suggestions are off both fade.
QuilmChip {
    id: root

    /** Raw value of the category ("info", ...). */
    required property string category
    property bool isSelected: false
    property bool isEnabled: true

    readonly property color categoryColor: SuggestionStyle.colorOf(category)

    enabled: isEnabled
    checked: isSelected
    tint: categoryColor
    text: qsTr(category)
    icon.source: Qt.resolvedUrl("icons/" + SuggestionStyle.symbolOf(root.category) + ".svg")
    // (the smallest text style of the scale that a symbol stays legible in)
    font: Qt.font({ pixelSize: QuilmTypography.footnote.pixelSize, weight: Font.Medium })
    icon.width: QuilmTypography.footnote.pixelSize
    icon.height: QuilmTypography.footnote.pixelSize
    topPadding: Theme.spacingXS
    bottomPadding: Theme.spacingXS

    chipBackground: root.isEnabled ? (root.isSelected ? root.faded(root.categoryColor, 0.2) : "transparent")
                                   : (root.isSelected ? root.faded(Theme.quilmSecondaryText, 0.1) : "transparent")
    chipForeground: root.isEnabled ? (root.isSelected ? root.categoryColor : Theme.quilmSecondaryText)
                                   : root.faded(Theme.quilmSecondaryText, root.isSelected ? 0.6 : 0.4)
    chipBorder: root.isEnabled ? (root.isSelected ? root.categoryColor : root.faded(Theme.quilmSecondaryText, 0.3))
                               : root.faded(Theme.quilmSecondaryText, root.isSelected ? 0.3 : 0.2)
}
