pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quilm.DesignSystem

// The app background. Controls placed inside get a dark palette built from the colour tokens,
// whatever the desktop's own colour scheme.
Pane {
    id: root

    padding: 0
    background: Rectangle { color: Theme.quilmBackground }

    palette {
        window: Theme.quilmBackground
        windowText: Theme.quilmPrimaryText
        base: Theme.quilmSecondaryBackground
        alternateBase: Theme.quilmCard
        text: Theme.quilmPrimaryText
        placeholderText: Theme.quilmTertiaryText
        button: Theme.quilmSecondaryBackground
        buttonText: Theme.quilmPrimaryText
        brightText: "#ffffff"
        highlight: Theme.quilmAccent
        highlightedText: "#ffffff"
        link: Theme.quilmAccent
        linkVisited: Theme.quilmAccent
        toolTipBase: Theme.quilmCard
        toolTipText: Theme.quilmPrimaryText
        light: Qt.lighter(Theme.quilmCard, 1.4)
        midlight: Theme.quilmCard
        mid: Theme.quilmSecondaryBackground
        dark: Qt.darker(Theme.quilmBackground, 1.5)
        shadow: "#000000"
    }
}
