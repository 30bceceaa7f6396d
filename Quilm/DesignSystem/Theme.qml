pragma Singleton
import QtQuick

// The shared dark palette and size scale. Every value is a constant; screens take colours and
// spacing from here rather than writing literals. Text colours keep at least 4.5:1 against the
// background, secondary background and card; the "Fill" colours carry white text at 4.5:1.
QtObject {
    readonly property color quilmBackground: Qt.rgba(0.11, 0.11, 0.12, 1)
    readonly property color quilmSecondaryBackground: Qt.rgba(0.14, 0.14, 0.15, 1)
    readonly property color quilmCard: Qt.rgba(0.17, 0.17, 0.18, 1)
    /** A surface raised above the card: hovered and highlighted rows, pressed buttons. */
    readonly property color quilmRaised: Qt.rgba(0.23, 0.23, 0.24, 1)
    /** Lines between and around surfaces. */
    readonly property color quilmSeparator: Qt.rgba(0.32, 0.32, 0.34, 1)
    /** Accent text, icons and outlines on the dark surfaces. */
    readonly property color quilmAccent: Qt.rgba(0.35, 0.67, 1, 1)
    /** Accent behind white text: primary buttons, selected days, checked switches. */
    readonly property color quilmAccentFill: Qt.rgba(0, 0.4, 0.85, 1)
    readonly property color quilmSuccess: Qt.rgba(0.2, 0.78, 0.35, 1)
    readonly property color quilmWarning: Qt.rgba(1, 0.8, 0, 1)
    /** Error and destructive text and icons on the dark surfaces. */
    readonly property color quilmError: Qt.rgba(1, 0.42, 0.39, 1)
    /** Destructive fill behind white text. */
    readonly property color quilmErrorFill: Qt.rgba(0.8, 0.15, 0.12, 1)
    /** Error text, light enough to stay readable on a red-tinted or a selected dark row. */
    readonly property color quilmErrorText: Qt.rgba(1, 0.5, 0.47, 1)
    readonly property color quilmPrimaryText: Qt.rgba(1, 1, 1, 0.95)
    readonly property color quilmSecondaryText: Qt.rgba(0.7, 0.7, 0.72, 1)
    readonly property color quilmTertiaryText: Qt.rgba(0.6, 0.6, 0.62, 1)
    /** The ring drawn around the control that has the keyboard focus. */
    readonly property color quilmFocusRing: Qt.rgba(0.35, 0.67, 1, 1)
    readonly property real focusRingWidth: 2
    /** Symbol colours of the dictation sheet's feature cards, each 3:1 or more on the card. */
    readonly property color quilmPurple: Qt.rgba(0.72, 0.52, 1, 1)
    readonly property color quilmBlue: Qt.rgba(0.35, 0.6, 1, 1)
    readonly property color quilmCyan: Qt.rgba(0.35, 0.82, 0.95, 1)
    readonly property color quilmMint: Qt.rgba(0.4, 0.9, 0.8, 1)
    readonly property color quilmMicrophoneActive: Qt.rgba(0, 0.84, 0.4, 1)
    readonly property color quilmSpeakerActive: Qt.rgba(0, 0.58, 1, 1)

    readonly property real spacingXXS: 2
    readonly property real spacingXS: 4
    readonly property real spacingS: 8
    readonly property real spacingSM: 12
    readonly property real spacingM: 16
    readonly property real spacingML: 20
    readonly property real spacingL: 24
    readonly property real spacingXL: 32
    readonly property real spacingXXL: 40
    readonly property real spacingXXXL: 48
    readonly property real cardPadding: 16
    readonly property real cardSpacing: 12
    readonly property real cornerRadius: 8
    readonly property real buttonCornerRadius: 6
    /** Every text button's height (QuilmButton), so that buttons side by side line up. */
    readonly property real buttonHeight: 32
    /** The least width and height of anything the pointer can press. */
    readonly property real pointerTarget: 24
    /** Every chip's height (QuilmChip): a capsule as high as the least pointer target. */
    readonly property real chipHeight: 24
    /** The one shape of sheets, dialogs and popovers: this radius and a one-pixel separator line. */
    readonly property real sheetRadius: 8
    readonly property real sheetBorderWidth: 1
    /** The space between a list's rows and the sides of its pane, in every list. */
    readonly property real listMargin: 16
    readonly property real controlPanelHeight: 60
    readonly property real transcriptionHeight: 180
    readonly property real suggestionsHeight: 360
    /** The suggestions panel while live suggestions are off: its header bar alone. */
    readonly property real suggestionsCollapsedHeight: 30

    // The symbol images are bundled SVGs named like the symbols they stand for ("gearshape").
    function iconSource(name: string): url {
        return Qt.resolvedUrl("icons/" + name + ".svg")
    }
}
