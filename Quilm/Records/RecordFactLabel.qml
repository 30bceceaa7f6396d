pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// One fact of a recording's page: a small symbol and its text, in the caption style.
RowLayout {
    id: root

    /** The symbol's file name under this module's icons, or a design-system symbol name. */
    property url iconSource
    property string text
    property color color: Theme.quilmSecondaryText

    spacing: Theme.spacingXS

    IconImage {
        objectName: "factSymbol"
        source: root.iconSource
        sourceSize.width: 11
        sourceSize.height: 11
        color: root.color
    }
    Label {
        objectName: "factText"
        textFormat: Text.PlainText
        text: root.text
        font: QuilmTypography.caption
        color: root.color
    }
}
