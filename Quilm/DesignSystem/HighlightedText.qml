pragma ComponentBehavior: Bound
import QtQuick
import Quilm.DesignSystem

// Text with every occurrence of a search term marked, in any letter case.
Item {
    id: root

    property string text
    property string highlight
    property font font: QuilmTypography.body
    property color foregroundColor: Theme.quilmPrimaryText
    property color markColor: Qt.rgba(1, 0.84, 0.04, 0.5)
    /**
     * The marked letters' colour. The mark is light on the dark surfaces, so the letters on it are
     * dark: light or grey text there would read at under 2:1.
     */
    property color markTextColor: "#000000"
    property alias wrapMode: label.wrapMode
    /** At most this many lines are shown; 0 shows them all. */
    property int maximumLineCount: 0

    implicitWidth: label.implicitWidth
    // Rich text ignores Text.maximumLineCount, so the line limit is a clip at whole lines.
    implicitHeight: maximumLineCount > 0
                    ? Math.min(label.implicitHeight, Math.ceil(maximumLineCount * metrics.lineSpacing))
                    : label.implicitHeight
    clip: maximumLineCount > 0

    FontMetrics {
        id: metrics
        font: root.font
    }

    Text {
        id: label
        width: root.width
        // Plain text while nothing is searched for: it is laid out far faster than rich text,
        // which matters for a list's rows at each keystroke.
        textFormat: root.highlight === "" ? Text.PlainText : Text.RichText
        wrapMode: Text.Wrap
        font: root.font
        color: root.foregroundColor
        text: root.highlight === "" ? root.text : HighlightMatcher.richText(root.text, root.highlight, root.markColor, root.markTextColor)
    }
}
