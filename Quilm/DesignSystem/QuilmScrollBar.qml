import QtQuick
import QtQuick.Controls

// A scroll bar that is there only while its content overflows the view: then it stays shown, and
// with nothing to scroll it is hidden rather than drawn as an empty track.
ScrollBar {
    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
