pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Quilm.DesignSystem

// The card: padded content on the card fill, clipped to the rounded outline, with a soft shadow
// below it (black at 0.15, radius 4, 2 px down). The shadow is cast by the rounded outline the
// content is clipped to, so neither the content nor the shadow ever shows a square corner.
Pane {
    id: root

    padding: Theme.cardPadding

    // The software renderer draws no shader effects: there the content is clipped to the
    // card's rectangle and the card casts no shadow.
    readonly property bool drawsEffects: GraphicsInfo.api !== GraphicsInfo.Software

    background: Item {
        DropShadow {
            objectName: "cardShadow"
            visible: root.drawsEffects
            anchors.fill: parent
            source: parent.children[1]
            horizontalOffset: 0
            verticalOffset: 2
            radius: 4
            samples: 9
            color: Qt.rgba(0, 0, 0, 0.15)
            transparentBorder: true
        }
        Rectangle {
            objectName: "cardFill"
            anchors.fill: parent
            radius: Theme.cornerRadius
            color: Theme.quilmCard
        }
    }

    // Whatever the content draws up to the card's edges stays inside the rounded outline.
    contentItem: Item {
        objectName: "cardContent"
        clip: !root.drawsEffects
        layer.enabled: root.drawsEffects
        layer.effect: OpacityMask {
            maskSource: Item {
                width: root.availableWidth
                height: root.availableHeight
                Rectangle {
                    x: -root.leftPadding
                    y: -root.topPadding
                    width: root.width
                    height: root.height
                    radius: Theme.cornerRadius
                }
            }
        }
    }
}
