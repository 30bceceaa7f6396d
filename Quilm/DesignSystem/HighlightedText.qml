pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem

// Text with every occurrence of a search term marked, in any letter case.
Item {
    id: root

    /**
     * The text and the term to mark in it ("" for none) as one value, [text, highlight], in place of
     * text and highlight: a list row whose text and term change at one keystroke then lays its line
     * out once, not once for each.
     */
    property list<string> line
    /** The text shown, without its marks (the first of line when that is given). */
    property string text: root.line.length > 0 ? root.line[0] : ""
    /** The term to mark (the second of line when that is given); "" shows the text unmarked. */
    property string highlight: root.line.length > 1 ? root.line[1] : ""
    property font font: QuilmTypography.body
    property color foregroundColor: Theme.quilmPrimaryText
    property color markColor: Qt.rgba(1, 0.84, 0.04, 0.5)
    /**
     * The marked letters' colour. The mark is light on the dark surfaces, so the letters on it are
     * dark: light or grey text there would read at under 2:1.
     */
    property color markTextColor: "#000000"
    property int wrapMode: Text.Wrap
    /** At most this many lines are shown; 0 shows them all. */
    property int maximumLineCount: 0

    // A list's row gives the text its width and sets implicitWidth to 0: a wrapped text (rich text
    // above all) would otherwise lay itself out a second time at every change to find its own.
    implicitWidth: Math.max(plain.implicitWidth, rich.implicitWidth)
    // Rich text ignores Text.maximumLineCount, so the line limit is a clip at whole lines.
    implicitHeight: maximumLineCount > 0
                    ? Math.min(Math.max(plain.implicitHeight, rich.implicitHeight), Math.ceil(maximumLineCount * metrics.lineSpacing))
                    : Math.max(plain.implicitHeight, rich.implicitHeight)
    clip: maximumLineCount > 0

    FontMetrics {
        id: metrics
        font: root.font
    }

    // Plain text while nothing is marked: it is laid out far faster than rich text, which matters
    // for a list's rows at each keystroke.
    Text {
        id: plain
        width: root.width
        visible: text !== ""
        textFormat: Text.PlainText
        wrapMode: root.wrapMode
        font: root.font
        color: root.foregroundColor
        // With line given only line is read: one evaluation, one layout, whatever changed in it.
        text: root.line.length > 0 ? (root.line.length < 2 || root.line[1] === "" ? root.line[0] : "")
                                   : (root.highlight === "" ? root.text : "")
    }
    Text {
        id: rich
        width: root.width
        visible: text !== ""
        textFormat: Text.RichText
        wrapMode: root.wrapMode
        font: root.font
        color: root.foregroundColor
        text: root.line.length > 0
              ? (root.line.length > 1 && root.line[1] !== ""
                 ? HighlightMatcher.richText(root.line[0], root.line[1], root.markColor, root.markTextColor) : "")
              : (root.highlight !== "" ? HighlightMatcher.richText(root.text, root.highlight, root.markColor, root.markTextColor) : "")
    }
}
