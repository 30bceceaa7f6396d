pragma ComponentBehavior: Bound

import QtQuick

// A row of level bars; a missing level takes a small resting height, and no bar is lower than
// 15 % of the height, so silence still shows.
Item {
    id: root
    objectName: "audioWaveform"

    property var levels: []
    property int barCount: 8

    /** The drawn height fraction of bar @p index. */
    function barFraction(index) {
        let level = index < root.levels.length ? root.levels[index] : (index % 3) * 0.05 + 0.1
        level = Math.max(0, Math.min(1, level))
        return Math.max(level, 0.15)
    }

    Row {
        anchors.centerIn: parent
        spacing: 1.5
        Repeater {
            model: root.barCount
            Rectangle {
                required property int index
                objectName: "bar" + index
                anchors.verticalCenter: parent.verticalCenter
                width: 1.5
                height: root.height * root.barFraction(index)
                radius: 0.5
                color: Qt.rgba(1, 1, 1, 0.85)
                Behavior on height { NumberAnimation { duration: 80; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
