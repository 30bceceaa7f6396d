pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The app background. Controls placed inside draw with the window's palette (QuilmWindow), the
// design system's colours whatever the desktop's own colour scheme.
Pane {
    id: root

    padding: 0
    background: Rectangle { color: Theme.quilmBackground }
}
