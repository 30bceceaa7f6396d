pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// The app's one drop-down: a box of the buttons' height and corners on the quiet fill of a
// secondary button, its choice in the primary text colour and a pair of chevrons (up and down) in
// the secondary colour at its end. Its list opens below it in the frame of every popup of the window. An entry that shows
// more than its text (a symbol, a note) brings a delegate of its own; the plain entry is a row that
// is raised while the pointer or the arrow keys are on it.
ComboBox {
    id: root

    readonly property int chevronSize: 12

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Theme.buttonHeight
    leftPadding: Theme.spacingSM
    rightPadding: Theme.spacingSM + chevronSize + Theme.spacingS
    topPadding: 0
    bottomPadding: 0
    font: QuilmTypography.body

    contentItem: Text {
        objectName: "comboText"
        text: root.displayText
        textFormat: Text.PlainText
        font: root.font
        color: root.enabled ? Theme.quilmPrimaryText : Theme.quilmTertiaryText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: IconImage {
        objectName: "comboChevron"
        x: root.width - root.rightInset - Theme.spacingSM - width
        y: Math.round((root.height - height) / 2)
        source: Theme.iconSource("chevron.up.chevron.down")
        sourceSize.width: root.chevronSize
        sourceSize.height: root.chevronSize
        color: Theme.quilmSecondaryText
    }

    background: Rectangle {
        objectName: "comboBackground"
        implicitWidth: 120
        implicitHeight: Theme.buttonHeight
        radius: Theme.buttonCornerRadius
        color: root.down ? Theme.quilmSeparator : root.enabled ? Theme.quilmRaised : Theme.quilmCard
    }

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var model
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: root.highlightedIndex === index
        text: root.textRole ? (Array.isArray(root.model) ? entry.model.modelData[root.textRole] : entry.model[root.textRole])
                            : entry.model.modelData
        font: root.font
        contentItem: Text {
            text: entry.text
            textFormat: Text.PlainText
            font: entry.font
            color: Theme.quilmPrimaryText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: ComboEntryMark { control: entry }
    }

    popup: Popup {
        y: root.height + Theme.spacingXS
        width: root.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        padding: Theme.spacingXS

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            // (the entries the box makes from its model; their type is not declared to the linter)
            // qmllint disable
            model: root.popup.visible ? root.delegateModel : null
            // qmllint enable
            currentIndex: root.highlightedIndex
            highlightMoveDuration: 0
            ScrollBar.vertical: QuilmScrollBar {}
        }

        background: SheetBackground {}
    }
}
