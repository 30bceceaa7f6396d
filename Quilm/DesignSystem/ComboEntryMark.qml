import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The mark of a drop-down's entry: the entry raised while the pointer or the arrow keys are on it
// (the box's list opens with it on the current entry). An entry of its own draws it as its
// background, as the plain entry does.
Rectangle {
    /** The entry it marks. */
    required property ItemDelegate control

    objectName: "entryMark"
    visible: control.highlighted || control.down
    radius: Theme.buttonCornerRadius
    color: Theme.quilmRaised
}
