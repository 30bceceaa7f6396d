import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// The tinted chip of a meeting type: its symbol and, optionally, its name, in the type's colour
// on a pale background of the same colour.
Rectangle {
    id: root

    /** Raw value of the meeting type ("interview", ..., "unknown"). */
    property string type: "unknown"
    property bool showLabel: true
    /** "compact", "regular" or "large". */
    property string size: "regular"
    /**
     * The widest the chip may be: a name longer than the room left (a long Russian name beside a
     * long duration in the calendar's narrow pane) is cut at its end, on its one line, rather than
     * break inside the chip or run on past it.
     */
    property real maximumWidth: Infinity

    readonly property var measures: ({
        compact: { icon: 10, label: 10, inset: 4 },
        regular: { icon: 12, label: 11, inset: 6 },
        large: { icon: 16, label: 13, inset: 8 }
    })[size] || ({ icon: 12, label: 11, inset: 6 })
    readonly property var styles: ({
        interview: { key: "meeting_type_interview", symbol: "person.fill.questionmark", color: "#D08CF7" },
        sales: { key: "meeting_type_sales", symbol: "dollarsign.circle.fill", color: "#34C759" },
        standup: { key: "meeting_type_standup", symbol: "person.3.fill", color: "#FF9500" },
        oneOnOne: { key: "meeting_type_one_on_one", symbol: "person.2.fill", color: "#8CC4FF" },
        teamMeeting: { key: "meeting_type_team", symbol: "person.3.sequence.fill", color: "#32ADE6" },
        clientCall: { key: "meeting_type_client", symbol: "building.2.fill", color: "#9896FA" },
        presentation: { key: "meeting_type_presentation", symbol: "play.rectangle.fill", color: "#FF6482" },
        brainstorm: { key: "meeting_type_brainstorm", symbol: "lightbulb.fill", color: "#FFCC00" },
        // light enough to read on the selected row's accent tint too
        unknown: { key: "meeting_type_unknown", symbol: "calendar", color: Qt.rgba(0.84, 0.84, 0.86, 1) }
    })
    readonly property var style: styles[type] || styles.unknown
    readonly property color tint: style.color
    // Symbol and name in the type's colour lightened: the pure colour on its own pale tint falls
    // below 4.5:1 on a selected row's accent tint.
    readonly property color ink: Qt.tint(tint, Qt.rgba(1, 1, 1, 0.35))

    implicitWidth: Math.min(row.implicitWidth + 2 * measures.inset, maximumWidth)
    implicitHeight: row.implicitHeight + 2 * measures.inset * 0.6
    radius: measures.inset
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4

        IconImage {
            objectName: "meetingTypeIcon"
            color: root.ink
            source: Theme.iconSource(root.style.symbol)
            sourceSize: Qt.size(root.measures.icon, root.measures.icon)
            Layout.preferredWidth: root.measures.icon
            Layout.preferredHeight: root.measures.icon
        }
        Text {
            objectName: "meetingTypeLabel"
            visible: root.showLabel
            Layout.maximumWidth: root.maximumWidth - 2 * root.measures.inset - root.measures.icon - row.spacing
            elide: Text.ElideRight
            text: qsTr(root.style.key)
            color: root.ink
            font.pixelSize: root.measures.label
            font.weight: Font.Medium
        }
    }
}
