import QtQuick
import Quilm.DesignSystem

// A bundled symbol filled with a linear gradient between two colours, from its top leading corner
// to its bottom trailing one (or straight down). Drawn on a canvas, so every renderer shows it.
Item {
    id: root

    /** The symbol's name, one of the bundled icons ("keyboard.fill"). */
    property string systemName
    property real symbolSize: 24
    property color startColor
    property color endColor
    /** The gradient runs straight down instead of corner to corner. */
    property bool vertical: false

    implicitWidth: symbolSize
    implicitHeight: symbolSize

    // The symbol's shape, read by the canvas: its ink is filled with the gradient.
    Image {
        id: shape
        visible: false
        source: root.systemName ? Theme.iconSource(root.systemName) : ""
        sourceSize.width: root.symbolSize
        sourceSize.height: root.symbolSize
        onStatusChanged: canvas.requestPaint()
    }

    Canvas {
        id: canvas
        objectName: "gradientSymbol"
        anchors.centerIn: parent
        width: root.symbolSize
        height: root.symbolSize
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (shape.status !== Image.Ready)
                return
            const fill = ctx.createLinearGradient(0, 0, root.vertical ? 0 : canvas.width, canvas.height)
            fill.addColorStop(0, root.startColor)
            fill.addColorStop(1, root.endColor)
            ctx.fillStyle = fill
            ctx.fillRect(0, 0, canvas.width, canvas.height)
            ctx.globalCompositeOperation = "destination-in"
            ctx.drawImage(shape, 0, 0, canvas.width, canvas.height)
        }
    }

    onStartColorChanged: canvas.requestPaint()
    onEndColorChanged: canvas.requestPaint()
    onVerticalChanged: canvas.requestPaint()
}
