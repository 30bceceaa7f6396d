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
    property alias wrapMode: label.wrapMode
    /** At most this many lines are shown; 0 shows them all. */
    property int maximumLineCount: 0

    /** The text cut into pieces, each {text, marked}. */
    readonly property list<var> segments: HighlightMatcher.segments(text, highlight)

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
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        font: root.font
        color: root.foregroundColor
        text: HighlightMatcher.richText(root.text, root.highlight, root.markColor)
    }
}
