import QtQuick
import QtTest
import Quilm.Permissions

// The permission set-up sheet against a stand-in service whose states each test sets, and once
// against the real service.
Item {
    id: testRoot
    width: 500
    height: 600

    Component {
        id: fakeServiceComponent
        QtObject {
            property var status: ({ microphone: "unknown", screenRecording: "unknown", allCoreGranted: false })
            property var calls: []
            property bool settingsFound: true
            signal silentCheckFinished()
            function startSilentCheck() { calls.push("check") }
            function startMicrophoneRequest() { calls.push("request") }
            function openSystemSettingsFor(type) { calls.push("open:" + type); return settingsFound }
            function setStates(microphone, screenRecording) {
                status = { microphone: microphone, screenRecording: screenRecording,
                           allCoreGranted: microphone === "granted" && screenRecording === "granted" }
            }
        }
    }

    Component {
        id: sheetComponent
        PermissionGuidanceView {}
    }

    TestCase {
        name: "PermissionGuidance"
        when: windowShown

        function makeSheet(microphone, screenRecording) {
            const service = createTemporaryObject(fakeServiceComponent, testRoot)
            service.setStates(microphone, screenRecording)
            const sheet = createTemporaryObject(sheetComponent, testRoot, { permissionService: service })
            verify(sheet)
            return { service: service, sheet: sheet }
        }

        function button(sheet, cardName) {
            return findChild(findChild(sheet, cardName), "grantButton")
        }

        function test_cardsFollowTheStates_data() {
            return [
                { tag: "both granted", microphone: "granted", screenRecording: "granted" },
                { tag: "nothing decided", microphone: "unknown", screenRecording: "unknown" },
                { tag: "mic denied", microphone: "denied", screenRecording: "granted" },
                { tag: "mic requesting, audio denied", microphone: "requesting", screenRecording: "denied" }
            ]
        }

        function test_cardsFollowTheStates(data) {
            const made = makeSheet(data.microphone, data.screenRecording)
            const cards = [["microphoneCard", data.microphone], ["screenRecordingCard", data.screenRecording]]
            for (const [name, state] of cards) {
                const card = findChild(made.sheet, name)
                compare(findChild(card, "statusLabel").text, PermissionStyle.label(state), name)
                const action = button(made.sheet, name)
                compare(action.visible, state !== "granted", name)
                if (state !== "granted")
                    compare(action.text, PermissionStyle.actionLabel(state), name)
            }
            const allGranted = data.microphone === "granted" && data.screenRecording === "granted"
            compare(findChild(made.sheet, "instructionCard").visible, !allGranted)
        }

        function test_microphoneAction_data() {
            return [
                { tag: "unknown asks", state: "unknown", expected: ["request"] },
                { tag: "requesting opens settings", state: "requesting", expected: ["open:microphone"] },
                { tag: "denied opens settings", state: "denied", expected: ["open:microphone"] }
            ]
        }

        function test_microphoneAction(data) {
            const made = makeSheet(data.state, "granted")
            mouseClick(button(made.sheet, "microphoneCard"))
            compare(made.service.calls, data.expected)
        }

        function test_screenRecordingActionAlwaysOpensSettings() {
            const made = makeSheet("granted", "unknown")
            mouseClick(button(made.sheet, "screenRecordingCard"))
            compare(made.service.calls, ["open:screenRecording"])
        }

        function test_missingSettingsProgramIsSaid() {
            const made = makeSheet("denied", "granted")
            const notFound = findChild(made.sheet, "settingsNotFoundText")
            verify(!notFound.visible)
            made.service.settingsFound = false
            mouseClick(button(made.sheet, "microphoneCard"))
            verify(notFound.visible)
        }

        function test_checkButtonWaitsForTheCheck() {
            const made = makeSheet("unknown", "unknown")
            const check = findChild(made.sheet, "checkStatusButton")
            mouseClick(check)
            verify(!check.enabled)
            mouseClick(check)
            compare(made.service.calls, ["check"])

            made.service.setStates("granted", "granted")
            made.service.silentCheckFinished()
            verify(check.enabled)
            verify(!findChild(made.sheet, "instructionCard").visible)
            verify(!button(made.sheet, "microphoneCard").visible)
        }

        function test_doneDismisses() {
            const made = makeSheet("granted", "granted")
            const dismissed = createTemporaryObject(signalSpyComponent, testRoot, { target: made.sheet, signalName: "dismissed" })
            mouseClick(findChild(made.sheet, "doneButton"))
            compare(dismissed.count, 1)
        }

        function test_realServiceDrivesTheSheet() {
            const sheet = createTemporaryObject(sheetComponent, testRoot)
            verify(sheet.permissionService === ModernPermissionService)
            const finished = createTemporaryObject(signalSpyComponent, testRoot,
                                                   { target: ModernPermissionService, signalName: "silentCheckFinished" })
            mouseClick(findChild(sheet, "checkStatusButton"))
            finished.wait(10000)
            verify(!sheet.isCheckingPermissions)
            compare(sheet.microphoneState, ModernPermissionService.status.microphone)
            verify(["granted", "denied", "unknown"].indexOf(sheet.microphoneState) >= 0)
            compare(findChild(sheet, "instructionCard").visible, !ModernPermissionService.status.allCoreGranted)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
