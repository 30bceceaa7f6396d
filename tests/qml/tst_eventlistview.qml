import QtQuick
import QtTest
import Quilm.Core
import Quilm.Calendar

// The day's list in the calendar's left pane, at the narrowest and widest the pane may be: a
// meeting type's name, the longest Russian ones among them, stays on one line inside its chip
// beside a long duration, and the chip never runs into the provider's dot.
TestCase {
    id: testCase
    name: "EventListView"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: listComponent
        EventListView { height: 200 }
    }

    function cleanup() {
        LanguageManager.currentLanguage = "en"
    }

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function test_typeNameOnOneLine_data() {
        const rows = []
        for (const width of [280, 320]) {
            for (const type of ["oneOnOne", "clientCall", "teamMeeting", "brainstorm", "interview"])
                rows.push({ tag: type + " " + width, type: type, width: width })
        }
        return rows
    }

    function test_typeNameOnOneLine(data) {
        LanguageManager.currentLanguage = "ru"
        const list = createTemporaryObject(listComponent, testCase, {
            width: data.width,
            rows: [{ id: "e1", title: "Design review", startTime: "09:00", endTime: "10:30", meetingType: data.type,
                     attendeeCount: 2, location: "Room 4", providerId: "apple", duration: "1 ч 30 мин", isSelected: false }]
        })
        verify(list)
        let row = null
        tryVerify(() => (row = find(list, "dayEventRow_0")) !== null && row.width === data.width)
        const label = find(row, "meetingTypeLabel")
        const dot = find(row, "providerDot")
        verify(label && dot)
        waitForRendering(list)
        compare(label.lineCount, 1, label.text + " breaks into " + label.lineCount + " lines")
        const chip = label.parent.parent
        const chipRight = chip.mapToItem(row, chip.width, 0).x
        const dotLeft = dot.mapToItem(row, 0, 0).x
        verify(chipRight <= dotLeft - 10, "the chip ends at " + chipRight + ", the dot starts at " + dotLeft)
        // the name is cut only where the chip has not the room for it whole
        const room = find(row, "rowTitle").width
        compare(label.truncated, label.implicitWidth + 4 + label.x + 8 > room + 0.5,
                label.text + " (" + label.implicitWidth + " px) in a line of " + room)
    }
}
