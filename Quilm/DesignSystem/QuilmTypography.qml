pragma Singleton
import QtQuick

// The font scale. Sizes are in pixels so they stay fixed whatever the desktop's text scaling.
QtObject {
    readonly property font title1: Qt.font({ pixelSize: 24, weight: Font.DemiBold })
    readonly property font title2: Qt.font({ pixelSize: 22, weight: Font.Normal })
    readonly property font headline: Qt.font({ pixelSize: 16, weight: Font.DemiBold })
    readonly property font body: Qt.font({ pixelSize: 14, weight: Font.Normal })
    readonly property font subheadline: Qt.font({ pixelSize: 12, weight: Font.Normal })
    readonly property font footnote: Qt.font({ pixelSize: 11, weight: Font.Normal })
    readonly property font caption: Qt.font({ pixelSize: 10, weight: Font.Normal })
}
