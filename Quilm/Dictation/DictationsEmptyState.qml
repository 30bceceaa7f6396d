import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem

// No dictation kept: a hint inside a dashed frame.
Item {
    id: root
    objectName: "dictationsEmptyState"

    Canvas {
        objectName: "dashedBorder"
        anchors.fill: parent
        anchors.margins: 8
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = Qt.rgba(0.7, 0.7, 0.72, 0.3)
            ctx.lineWidth = 1
            ctx.setLineDash([8, 8])
            ctx.beginPath()
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, 12, 12)
            ctx.stroke()
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        // a bundled symbol: no font of a plain desktop has the speech-bubble emoji
        IconImage {
            objectName: "emptyIcon"
            Layout.alignment: Qt.AlignHCenter
            source: Theme.iconSource("text.bubble")
            sourceSize.width: 48
            sourceSize.height: 48
            color: Theme.quilmSecondaryText
        }
        Text {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("no_dictations")
            color: Theme.quilmPrimaryText
            font: QuilmTypography.headline
        }
        Text {
            objectName: "emptyHint"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("no_dictations_hint")
            color: Theme.quilmSecondaryText
            font: QuilmTypography.caption
        }
    }
}
