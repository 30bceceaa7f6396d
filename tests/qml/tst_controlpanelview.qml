import QtQuick
import QtQuick.Controls
import QtTest
import Quilm.Recording

// The control panel's presentations: the permission alert with its three ways out, and the sheet
// that holds the calendar's event picker while a start waits for a choice.
Item {
    id: root
    width: 800
    height: 700

    Component {
        id: viewComponent
        ControlPanelView { width: root.width; height: 60 }
    }

    // Stands in for the calendar's picker: the same members, and a record of what it was given.
    Component {
        id: testPicker
        Rectangle {
            property var events: []
            signal selected(var context)
            signal skipped()
            implicitWidth: 200
            implicitHeight: 100
        }
    }

    Component {
        id: sheetComponent
        ControlPanelView.EventPickerSheet {}
    }

    SignalSpy { id: selectedSpy; signalName: "selected" }
    SignalSpy { id: skippedSpy; signalName: "skipped" }
    SignalSpy { id: cancelledSpy; signalName: "cancelled" }

    TestCase {
        name: "ControlPanelView"
        when: windowShown

        function init() {
            selectedSpy.clear()
            skippedSpy.clear()
            cancelledSpy.clear()
        }

        function test_permissionAlertOffersThreeButtonsInOrder() {
            const view = createTemporaryObject(viewComponent, root)
            const alert = findChild(view, "permissionAlert")
            verify(alert)
            alert.messageKey = "microphone_permission_needed"
            alert.open()
            tryCompare(alert, "opened", true)
            compare(alert.title, "Permission Required")

            const guide = findChild(alert, "alertGuideButton")
            const settings = findChild(alert, "alertSettingsButton")
            const cancel = findChild(alert, "alertCancelButton")
            compare(guide.text, "Show Me How")
            compare(settings.text, "Open Settings")
            compare(cancel.text, "Cancel")
            verify(guide.visible && settings.visible && cancel.visible)
            const x = (item) => item.mapToItem(null, 0, 0).x
            verify(x(guide) < x(settings) && x(settings) < x(cancel), "guide, settings, cancel from left to right")

            cancel.clicked()
            tryCompare(alert, "visible", false)

            // The guide closes the alert and shows the permission guidance in its place.
            alert.open()
            tryCompare(alert, "opened", true)
            const guidance = findChild(view, "permissionGuidance")
            verify(!guidance.visible)
            guide.clicked()
            tryCompare(alert, "visible", false)
            tryCompare(guidance, "opened", true)
            const guidanceView = guidance.contentItem.item
            verify(guidanceView)
            guidanceView.dismissed()
            tryCompare(guidance, "visible", false)
        }

        function test_blockedAlertIsNoPermissionAlert() {
            // Another activity holding the recording: its own title and a plain way to close it,
            // none of the permission alert's texts or buttons.
            const view = createTemporaryObject(viewComponent, root)
            const alert = findChild(view, "permissionAlert")
            verify(alert)
            alert.messageKey = "recording_blocked_by_activity"
            compare(alert.objectName, "blockedAlert")
            alert.open()
            tryCompare(alert, "opened", true)
            compare(alert.title, "Recording Unavailable")
            const ok = findChild(alert, "alertOkButton")
            compare(ok.text, "OK")
            verify(ok.visible)
            for (const name of ["alertGuideButton", "alertSettingsButton", "alertCancelButton"])
                verify(!findChild(alert, name).visible, name + " shown in the blocked alert")
            ok.clicked()
            tryCompare(alert, "visible", false)
            // and a permission problem afterwards gets the permission alert again
            alert.messageKey = "microphone_permission_needed"
            alert.open()
            tryCompare(alert, "opened", true)
            compare(alert.title, "Permission Required")
            verify(!ok.visible && findChild(alert, "alertGuideButton").visible)
            alert.close()
            tryCompare(alert, "visible", false)
        }

        function test_eventPickerNotShownWithoutAStart() {
            const view = createTemporaryObject(viewComponent, root, { eventPicker: testPicker })
            const sheet = findChild(view, "eventPicker")
            verify(sheet)
            verify(!sheet.visible)
            compare(sheet.picker, testPicker)
        }

        function test_eventPickerSheet() {
            const events = ["Standup", "Design review"]
            const sheet = createTemporaryObject(sheetComponent, root, { picker: testPicker, events: events })
            verify(!sheet.visible)

            sheet.shown = true
            tryCompare(sheet, "opened", true)
            compare(sheet.closePolicy, Popup.CloseOnEscape) // a click outside does not end it
            verify(sheet.modal)
            const picker = sheet.contentItem.item
            verify(picker)
            compare(picker.events, events)

            selectedSpy.target = sheet
            skippedSpy.target = sheet
            picker.selected({ eventTitle: "Standup" })
            compare(selectedSpy.count, 1)
            compare(selectedSpy.signalArguments[0][0].eventTitle, "Standup")
            picker.skipped()
            compare(skippedSpy.count, 1)

            // A click outside leaves it open; the choices themselves do not cancel it.
            mouseClick(root, 5, 5)
            verify(sheet.visible)
            compare(cancelledSpy.count, 0)

            // Escape cancels the start.
            cancelledSpy.target = sheet
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            compare(cancelledSpy.count, 1)
            // The host ends the wait; closed by the host, nothing is cancelled.
            sheet.shown = false
            sheet.shown = true
            tryCompare(sheet, "opened", true)
            sheet.shown = false
            tryCompare(sheet, "visible", false)
            compare(cancelledSpy.count, 1)
            // Opened again, it builds a fresh picker with the new events.
            sheet.events = ["Retro"]
            sheet.shown = true
            tryCompare(sheet, "opened", true)
            verify(sheet.contentItem.item !== picker)
            compare(sheet.contentItem.item.events, ["Retro"])
        }

        function test_eventPickerSheetWithoutPicker() {
            const sheet = createTemporaryObject(sheetComponent, root, { shown: true })
            verify(!sheet.visible)
        }
    }
}
