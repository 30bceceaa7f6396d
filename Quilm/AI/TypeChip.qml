pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem
import "SuggestionStyle.js" as SuggestionStyle

// One suggestion category in the header's row: its symbol and name, tinted when selected and
// dimmed while suggestions are off.
AbstractButton {
    id: root

    /** Raw value of the category ("info", ...). */
    required property string category
    property bool isSelected: false
    property bool isEnabled: true

    readonly property color categoryColor: SuggestionStyle.colorOf(category)
    readonly property color secondary: Theme.quilmSecondaryText

    function tinted(base: color, alpha: real): color {
        return Qt.rgba(base.r, base.g, base.b, alpha)
    }

    readonly property color chipBackground: isEnabled ? (isSelected ? tinted(categoryColor, 0.2) : "transparent")
                                                      : (isSelected ? tinted(secondary, 0.1) : "transparent")
    readonly property color chipForeground: isEnabled ? (isSelected ? categoryColor : secondary)
                                                      : tinted(secondary, isSelected ? 0.6 : 0.4)
    readonly property color chipBorder: isEnabled ? (isSelected ? categoryColor : tinted(secondary, 0.3))
                                                  : tinted(secondary, isSelected ? 0.3 : 0.2)

    enabled: isEnabled
    checked: isSelected
    text: qsTr(category)
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    Accessible.name: text

    contentItem: Row {
        spacing: 4

        IconImage {
            anchors.verticalCenter: parent.verticalCenter
            source: Qt.resolvedUrl("icons/" + SuggestionStyle.symbolOf(root.category) + ".svg")
            sourceSize.width: 11
            sourceSize.height: 11
            color: root.chipForeground
        }
        Text {
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: root.text
            font.pixelSize: 11
            font.weight: Font.Medium
            color: root.chipForeground
        }
    }

    background: Rectangle {
        radius: 12
        color: root.chipBackground
        border.width: 1
        border.color: root.chipBorder
    }
}
