import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu entry that deletes: its text and symbol in the error colour. An entry marked by the
// pointer or the keyboard is filled with the palette's light colour, a pressed one with its
// midlight; here the card's and the secondary background's, on which the error colour stays
// readable.
MenuItem {
    palette.windowText: Theme.quilmError
    palette.light: Theme.quilmCard
    palette.midlight: Theme.quilmSecondaryBackground
}
