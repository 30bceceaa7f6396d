pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// The app's one disclosure row, which opens and closes a part of a page: its text, then a chevron
// pointing down while the part is closed and up while it is open, both in its tint (the accent
// colour unless a part's heading asks for another). The chevron stands beside the text, or, for a
// row as wide as its section, at the far end. The whole row takes clicks (and Return or Space), and
// it is never less than a pointer target high.
AbstractButton {
    id: root

    /** The part it opens is open. */
    property bool expanded: false
    /** The colour of the text and the chevron. */
    property color tint: Theme.quilmAccent
    /** The chevron stands at the row's far end (give the row its section's width). */
    property bool chevronAtEnd: false
    /** The object name of the text, for whoever looks it up. */
    property string textObjectName: "disclosureText"

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(Theme.pointerTarget, implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    leftPadding: Theme.spacingXXS
    rightPadding: Theme.spacingXXS
    spacing: Theme.spacingXS
    font: Qt.font({ pixelSize: QuilmTypography.footnote.pixelSize, weight: Font.DemiBold })
    Accessible.name: text

    // (the control makes the row as high as itself; the text and chevron keep to its middle line)
    contentItem: RowLayout {
        spacing: root.spacing

        Label {
            objectName: root.textObjectName
            Layout.alignment: Qt.AlignVCenter
            text: root.text
            font: root.font
            color: root.tint
        }
        Item {
            visible: root.chevronAtEnd
            Layout.fillWidth: true
        }
        IconImage {
            objectName: "disclosureChevron"
            Layout.alignment: Qt.AlignVCenter
            source: Theme.iconSource(root.expanded ? "chevron.up" : "chevron.down")
            sourceSize.width: 10
            sourceSize.height: 10
            color: root.tint
        }
    }
}
