pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// The bar at the top of a full-window screen: back button, centred title, and an optional
// trailing area (the header's children) that always keeps at least 60 px so the title stays put.
Control {
    id: root

    /** The title, already localised by the caller. */
    property string title
    /** The back button's label; left undefined, the localised "back" is shown. */
    property var customBackTitle: undefined
    /** Views shown at the trailing end, aligned to the right. */
    default property alias trailingContent: trailingRow.data

    readonly property string backTitle: customBackTitle !== undefined && customBackTitle !== null
                                        ? customBackTitle : qsTr("back")

    /**
     * Asked first when Escape is pressed: a function that returns true when it used the key (the
     * screen emptied a list's selection), and the screen then stays. Unset, Escape goes back.
     */
    property var escapeFirst: null

    signal back()

    implicitHeight: 36
    leftPadding: 12
    rightPadding: 12
    // the back button's 24 px target fills the bar's height
    topPadding: 6
    bottomPadding: 6

    implicitWidth: leftPadding + row.implicitWidth + rightPadding
    background: Rectangle { color: root.palette.base }

    // Laid out as plain children rather than a deferred contentItem, so the trailing area can
    // carry an id for the alias above.
    data: RowLayout {
        id: row
        x: root.leftPadding
        y: root.topPadding
        width: root.availableWidth
        height: root.availableHeight

        // Escape goes back as the back button does; a popup or dialog open above takes it first.
        Shortcut {
            sequence: "Escape"
            enabled: root.visible && root.enabled
            onActivated: {
                const first = root.escapeFirst
                if (!(first && first()))
                    root.back()
            }
        }

        AbstractButton {
            id: backButton
            objectName: "backButton"
            text: root.backTitle
            padding: 0
            rightPadding: 4
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            // a pointer target of at least 24 px, as tall as the bar leaves
            Layout.minimumHeight: 24
            Layout.minimumWidth: 44
            onClicked: root.back()
            contentItem: Row {
                spacing: 4
                IconImage {
                    anchors.verticalCenter: parent.verticalCenter
                    source: Theme.iconSource("chevron.left")
                    sourceSize.width: 12
                    sourceSize.height: 12
                    color: root.palette.highlight
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: backButton.text
                    font: QuilmTypography.subheadline
                    color: root.palette.highlight
                }
            }
        }

        Item { Layout.fillWidth: true }

        Text {
            objectName: "titleText"
            textFormat: Text.PlainText
            text: root.title
            font: QuilmTypography.headline
            color: root.palette.windowText
            elide: Text.ElideRight
            Layout.maximumWidth: root.availableWidth - backButton.width - trailingArea.width
        }

        Item { Layout.fillWidth: true }

        Item {
            id: trailingArea
            objectName: "trailingArea"
            Layout.preferredWidth: Math.max(60, trailingRow.implicitWidth)
            Layout.fillHeight: true
            RowLayout {
                id: trailingRow
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
