pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem

// One line of a recordings row (its title, or the passage or preview under it) with the search
// text marked in it, in any letter case, at most one line shown. The text and its mark come as one
// value: a keystroke that changes both lays the line out once, and a line without a mark is laid
// out as plain text, far faster than rich text.
Item {
    id: root

    /** The line and the text to mark in it ("" for none), as [text, mark]. */
    property list<string> line
    /** The line's text, without its marks. */
    readonly property string text: root.line.length > 0 ? root.line[0] : ""
    property font font: QuilmTypography.body
    property color foregroundColor: Theme.quilmPrimaryText
    property color markColor: Qt.rgba(1, 0.84, 0.04, 0.5)
    /**
     * The marked letters' colour. The mark is light on the dark surfaces, so the letters on it are
     * dark: light or grey text there would read at under 2:1.
     */
    property color markTextColor: "#000000"

    // The row gives the line its width: no width of its own, which a wrapped text (rich text
    // above all) would work out by laying itself out a second time at every change.
    implicitWidth: 0
    // Rich text ignores Text.maximumLineCount, so the one line is a clip at its height.
    implicitHeight: Math.min(Math.max(plain.implicitHeight, rich.implicitHeight), Math.ceil(metrics.lineSpacing))
    clip: true

    FontMetrics {
        id: metrics
        font: root.font
    }

    // Each binding reads only the line: one evaluation, one layout, whatever changed in it.
    Text {
        id: plain
        width: root.width
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.font
        color: root.foregroundColor
        text: root.line.length > 0 && (root.line.length < 2 || root.line[1] === "") ? root.line[0] : ""
    }
    Text {
        id: rich
        width: root.width
        visible: text !== ""
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        font: root.font
        color: root.foregroundColor
        text: root.line.length > 1 && root.line[1] !== ""
              ? HighlightMatcher.richText(root.line[0], root.line[1], root.markColor, root.markTextColor) : ""
    }
}
