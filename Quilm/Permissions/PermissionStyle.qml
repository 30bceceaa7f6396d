pragma Singleton
import QtQuick
import Quilm.DesignSystem

// How each permission state looks: symbol, label, colour and the card's action label.
QtObject {
    function symbol(state: string): string {
        switch (state) {
        case "granted": return "checkmark.circle.fill"
        case "denied": return "xmark.circle.fill"
        case "requesting": return "clock.circle.fill"
        default: return "questionmark.circle.fill"
        }
    }

    function label(state: string): string {
        switch (state) {
        case "granted": return qsTr("permission_state_granted")
        case "denied": return qsTr("permission_state_denied")
        case "requesting": return qsTr("permission_state_requesting")
        default: return qsTr("permission_state_unknown")
        }
    }

    function color(state: string): color {
        switch (state) {
        case "granted": return Theme.quilmSuccess
        case "denied": return Theme.quilmError
        case "requesting": return Theme.quilmWarning
        default: return Theme.quilmTertiaryText
        }
    }

    // Empty for "granted": the card shows no button then.
    function actionLabel(state: string): string {
        switch (state) {
        case "granted": return ""
        case "denied": return qsTr("permission_action_open_settings")
        case "requesting": return qsTr("permission_state_requesting")
        default: return qsTr("permission_action_request")
        }
    }

    // The design system's bundled symbols, plus the few this module brings.
    readonly property list<string> ownIcons: ["questionmark.circle.fill", "clock.circle.fill", "display", "mic.circle.fill",
        "lightbulb.circle.fill", "lock.shield.fill", "arrow.clockwise.circle"]

    function iconSource(name: string): url {
        return ownIcons.indexOf(name) >= 0 ? Qt.resolvedUrl("icons/" + name + ".svg") : Theme.iconSource(name)
    }
}
