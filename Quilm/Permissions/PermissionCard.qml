pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Permissions

// One permission: its symbol, title and description, its state and, unless granted, an action.
Rectangle {
    id: root

    required property string title
    required property string description
    required property string status
    required property string systemImage
    /** The state in other words than its own label, when set. */
    property string statusText: ""

    signal grant()

    implicitHeight: grid.implicitHeight + 2 * Theme.cardPadding
    radius: Theme.cornerRadius
    color: Theme.quilmCard

    /**
     * The texts keep at least this width beside the state and its button: where a long state or
     * button label (a missing device, in Russian) would leave them less, the two go under the
     * texts instead of squeezing them into a column of broken words.
     */
    readonly property real minimumTextWidth: Math.max(titleText.implicitWidth, 12 * descriptionMetrics.averageCharacterWidth)
    readonly property bool wantsActionsBelow: grid.width - icon.width - 2 * grid.columnSpacing - actions.implicitWidth < minimumTextWidth
    // Taken over once the layout is done: the widths it is judged by (the state's row, the title)
    // settle while the grid lays itself out, and a change of its columns then would lay it out
    // again inside its own pass.
    property bool actionsBelow: false
    onWantsActionsBelowChanged: Qt.callLater(root.placeActions)
    Component.onCompleted: root.placeActions()
    function placeActions(): void {
        root.actionsBelow = root.wantsActionsBelow
    }

    FontMetrics {
        id: descriptionMetrics
        font: QuilmTypography.subheadline
    }

    GridLayout {
        id: grid
        anchors.fill: parent
        anchors.margins: Theme.cardPadding
        columns: root.actionsBelow ? 2 : 3
        columnSpacing: Theme.spacingM
        rowSpacing: Theme.spacingS

        IconImage {
            id: icon
            Layout.row: 0
            Layout.column: 0
            Layout.rowSpan: root.actionsBelow ? 2 : 1
            Layout.alignment: root.actionsBelow ? Qt.AlignTop : Qt.AlignVCenter
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            source: PermissionStyle.iconSource(root.systemImage)
            sourceSize.width: 24
            sourceSize.height: 24
            color: PermissionStyle.color(root.status)
        }
        ColumnLayout {
            Layout.row: 0
            Layout.column: 1
            // Takes what the state and the button leave, however long the texts are.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            spacing: Theme.spacingXS
            Text {
                id: titleText
                objectName: "cardTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.title
                font: QuilmTypography.headline
                color: Theme.quilmPrimaryText
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "cardDescription"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.description
                font: QuilmTypography.subheadline
                color: Theme.quilmSecondaryText
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            id: actions
            Layout.row: root.actionsBelow ? 1 : 0
            Layout.column: root.actionsBelow ? 1 : 2
            Layout.alignment: Qt.AlignVCenter | Qt.AlignLeft
            spacing: Theme.spacingS
            StatusIndicator {
                status: root.status
                label: root.statusText
            }
            QuilmButton {
                objectName: "grantButton"
                visible: root.status !== "granted"
                isPrimary: true
                text: PermissionStyle.actionLabel(root.status)
                onClicked: root.grant()
            }
        }
    }
}
