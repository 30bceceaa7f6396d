pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl
import Quilm.DesignSystem

// The symbol and the display name of an analysis type, as the chips and the cards show them.
Row {
    id: root

    /** Raw value of the analysis type ("summary", ...). */
    required property string type
    property int iconSize: 12
    property font font: QuilmTypography.caption
    property color color: Theme.quilmPrimaryText
    readonly property string text: qsTr(root.displayNameKey(root.type))

    spacing: 4

    function displayNameKey(type: string): string {
        switch (type) {
        case "actionItems": return "analysis_actions"
        case "decisions": return "analysis_decisions"
        case "metrics": return "analysis_metrics"
        case "coaching": return "analysis_coaching"
        default: return "analysis_summary"
        }
    }

    function icon(type: string): string {
        switch (type) {
        case "actionItems": return "checklist"
        case "decisions": return "checkmark.seal"
        case "metrics": return "chart.bar"
        case "coaching": return "lightbulb"
        default: return "doc.text"
        }
    }

    IconImage {
        anchors.verticalCenter: parent.verticalCenter
        source: Qt.resolvedUrl("icons/" + root.icon(root.type) + ".svg")
        sourceSize.width: root.iconSize
        sourceSize.height: root.iconSize
        color: root.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: root.text
        font: root.font
        color: root.color
    }
}
