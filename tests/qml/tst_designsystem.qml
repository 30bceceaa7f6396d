import QtQuick
import QtTest
import Quilm.Core
import Quilm.DesignSystem

Item {
    id: root
    width: 480
    height: 320

    Component {
        id: buttonComponent
        QuilmButton { text: "Save" }
    }
    Component {
        id: headerComponent
        ScreenHeader { width: 400; title: "Settings" }
    }
    Component {
        id: iconButtonComponent
        ActionIconButton { systemName: "gearshape"; color: "red" }
    }
    Component {
        id: wideTrailing
        Rectangle { implicitWidth: 120; implicitHeight: 20 }
    }

    SignalSpy { id: spy }

    TestCase {
        name: "DesignSystem"
        when: windowShown

        function init() {
            spy.clear()
            spy.target = null
            spy.signalName = ""
        }

        function test_buttonVariants_data() {
            return [
                { tag: "primary", isPrimary: true, enabled: true, fill: Theme.quilmAccentFill, label: "#ffffff" },
                { tag: "secondary", isPrimary: false, enabled: true, fill: Theme.quilmRaised,
                  label: Theme.quilmPrimaryText },
                { tag: "primary disabled", isPrimary: true, enabled: false, fill: Theme.quilmAccentFill, label: "#ffffff" },
                { tag: "secondary disabled", isPrimary: false, enabled: false, fill: Theme.quilmRaised,
                  label: Theme.quilmPrimaryText },
                { tag: "destructive", isPrimary: false, destructive: true, enabled: true, fill: Theme.quilmErrorFill,
                  label: "#ffffff" },
                { tag: "text", isPrimary: false, textOnly: true, enabled: true, fill: "#00000000", label: Theme.quilmAccent },
                { tag: "destructive text", isPrimary: false, textOnly: true, destructive: true, enabled: true, fill: "#00000000",
                  label: Theme.quilmError },
            ]
        }

        function test_buttonVariants(data) {
            const button = createTemporaryObject(buttonComponent, root,
                                                 { isPrimary: data.isPrimary, enabled: data.enabled,
                                                   destructive: !!data.destructive, textOnly: !!data.textOnly })
            compare(String(button.background.color), String(data.fill))
            compare(String(button.contentItem.color), String(data.label))
            compare(button.opacity, 1)
            compare(button.contentItem.opacity, 1)
            compare(button.background.radius, Theme.buttonCornerRadius)
            compare(button.leftPadding, data.textOnly ? 8 : 16)
            // every kind of one height, so that buttons side by side line up
            compare(button.height, Theme.buttonHeight)
        }

        function test_buttonShrinksWhilePressed() {
            const button = createTemporaryObject(buttonComponent, root, { x: 40, y: 40 })
            spy.target = button
            spy.signalName = "clicked"
            compare(button.transformOrigin, Item.Center)
            mousePress(button)
            tryCompare(button, "scale", 0.95, 1000)
            mouseRelease(button)
            tryCompare(button, "scale", 1.0, 1000)
            compare(spy.count, 1)
        }

        function test_headerBackAction() {
            const header = createTemporaryObject(headerComponent, root)
            spy.target = header
            spy.signalName = "back"
            compare(header.height, 36)
            compare(header.backTitle, qsTr("back"))
            mouseClick(findChild(header, "backButton"))
            compare(spy.count, 1)
            mouseClick(findChild(header, "titleText"))
            compare(spy.count, 1)
        }

        // The default label is looked up anew, so a language switch reaches a header already shown.
        function test_headerFollowsInterfaceLanguage() {
            const header = createTemporaryObject(headerComponent, root)
            const before = LanguageManager.currentLanguage
            LanguageManager.currentLanguage = "ru"
            const russian = LanguageManager.localized("back")
            tryCompare(header, "backTitle", russian)
            LanguageManager.currentLanguage = "en"
            tryCompare(header, "backTitle", LanguageManager.localized("back"))
            verify(header.backTitle !== russian)
            LanguageManager.currentLanguage = before
        }

        function test_headerBackTitle_data() {
            return [
                { tag: "custom", custom: "Recordings", shown: "Recordings" },
                { tag: "custom empty", custom: "", shown: "" },
                { tag: "absent", custom: undefined, shown: qsTr("back") },
            ]
        }

        function test_headerBackTitle(data) {
            const header = createTemporaryObject(headerComponent, root, { customBackTitle: data.custom })
            compare(header.backTitle, data.shown)
        }

        function test_headerTrailingArea_data() {
            return [
                { tag: "empty", wide: false, width: 60 },
                { tag: "wider view", wide: true, width: 120 },
            ]
        }

        function test_headerTrailingArea(data) {
            const header = createTemporaryObject(headerComponent, root)
            const area = findChild(header, "trailingArea")
            if (data.wide) {
                const view = wideTrailing.createObject(header)
                header.trailingContent.push(view)
                waitForRendering(header)
                const right = view.mapToItem(header, view.width, 0).x
                compare(right, header.width - header.rightPadding)
            }
            tryCompare(area, "width", data.width)
            compare(area.mapToItem(header, area.width, 0).x, header.width - header.rightPadding)
        }

        function test_iconButtonTakesClicksInItsWholeSquare_data() {
            return [ { tag: "centre", x: 16, y: 16 }, { tag: "top left", x: 1, y: 1 },
                     { tag: "bottom right", x: 31, y: 31 } ]
        }

        function test_iconButtonTakesClicksInItsWholeSquare(data) {
            const button = createTemporaryObject(iconButtonComponent, root, { x: 100, y: 100 })
            spy.target = button
            spy.signalName = "clicked"
            compare(button.width, 32)
            compare(button.height, 32)
            mouseClick(button, data.x, data.y)
            compare(spy.count, 1)
        }

        function test_highlightedSegments_data() {
            return [
                { tag: "empty highlight", text: "Weekly sync", highlight: "",
                  segments: [["Weekly sync", false]] },
                { tag: "absent", text: "Weekly sync", highlight: "budget",
                  segments: [["Weekly sync", false]] },
                { tag: "capitals", text: "Sync notes and sync", highlight: "SYNC",
                  segments: [["Sync", true], [" notes and ", false], ["sync", true]] },
                { tag: "three equal letters", text: "aaa", highlight: "aa",
                  segments: [["aa", true], ["a", false]] },
                { tag: "dotted capital I", text: "İİ İzmir", highlight: "ZMIR",
                  segments: [["İİ İ", false], ["zmir", true]] },
            ]
        }

        function test_highlightedSegments(data) {
            compare(HighlightMatcher.segments(data.text, data.highlight).map(s => [s.text, s.marked]), data.segments)
        }

        // The text and its term given apart or as one line value draw the same: plain text while
        // nothing is marked, rich text with the marks otherwise, and at most the lines asked for.
        function test_highlightedTextForms_data() {
            return [
                { tag: "unmarked", text: "Weekly sync about the budget", highlight: "", rich: false },
                { tag: "marked", text: "Weekly sync about the budget", highlight: "BUDGET", rich: true },
                { tag: "markup in the text", text: "<b>budget</b> & <i>plan</i> for the next quarter", highlight: "plan", rich: true },
                { tag: "markup unmarked", text: "<b>budget</b> & <i>plan</i> for the next quarter", highlight: "", rich: false },
            ]
        }

        function test_highlightedTextForms(data) {
            const apart = createTemporaryQmlObject(
                "import QtQuick; import Quilm.DesignSystem; HighlightedText { width: 120; maximumLineCount: 1 }", root)
            apart.text = data.text
            apart.highlight = data.highlight
            const together = createTemporaryQmlObject(
                "import QtQuick; import Quilm.DesignSystem; HighlightedText { width: 120; implicitWidth: 0; maximumLineCount: 1 }", root)
            together.line = [data.text, data.highlight]
            const shownTexts = view => {
                const shown = []
                for (let i = 0; i < view.children.length; ++i) {
                    if (view.children[i].visible && view.children[i].text !== undefined)
                        shown.push(view.children[i])
                }
                return shown
            }
            for (const view of [apart, together]) {
                compare(view.text, data.text)
                const shown = shownTexts(view)
                compare(shown.length, 1)
                compare(shown[0].textFormat, data.rich ? Text.RichText : Text.PlainText)
                if (data.rich)
                    compare(shown[0].text, HighlightMatcher.richText(data.text, data.highlight, view.markColor, view.markTextColor))
                else
                    compare(shown[0].text, data.text)
                // a wrapped second line is cut at the one line asked for
                verify(view.height > 0)
                verify(view.height < shown[0].implicitHeight)
                verify(view.clip)
            }
            // The line value changes text and mark at once.
            together.line = ["Plan", ""]
            compare(together.text, "Plan")
            compare(together.highlight, "")
            compare(shownTexts(together).map(c => c.text), ["Plan"])
        }

        function test_cardPaddingAndFill() {
            const card = createTemporaryQmlObject(
                "import QtQuick; import Quilm.DesignSystem; QuilmCard { Rectangle { implicitWidth: 50; implicitHeight: 20 } }",
                root)
            compare(card.padding, Theme.cardPadding)
            compare(card.implicitWidth, 50 + 2 * Theme.cardPadding)
            const fill = findChild(card, "cardFill")
            compare(String(fill.color), String(Theme.quilmCard))
            compare(fill.radius, Theme.cornerRadius)
        }
    }
}
