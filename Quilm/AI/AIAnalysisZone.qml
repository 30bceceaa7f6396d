pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.AI
import Quilm.Core

// The AI analyses of a recording: a header with the count, a chip for every type not yet
// requested, and one card per analysis. The host owns the list and acts on the four signals.
ColumnLayout {
    id: root

    /** Maps with "id", "type", "content", "createdAt", "status" and "errorMessage" (raw values). */
    property var analyses: []
    /** Raw values of the types that may still be requested, in the order to offer them. */
    property var availableTypes: []
    property bool isGenerating: false

    signal generateRequested(string type)
    /** The card made for the type just chosen from the chips (the host brings it into view). */
    signal requestedCardAdded(Item card)
    signal deleteRequested(string id)
    signal retryRequested(string id)
    signal copyRequested(string text)

    spacing: 12

    onAnalysesChanged: root.syncCards()
    onAvailableTypesChanged: root.chipsShowLater()

    function chipsShowLater(): void {
        if (root.chipsTakingKeyboard >= 0)
            Qt.callLater(root.giveChipsTheKeyboard)
    }

    /** The first chip shown takes the keyboard a removed card had (chipsTakingKeyboard). */
    function giveChipsTheKeyboard(): void {
        const chip = DialogFocus.safeControl(chipRow, false, chipRow)
        if (!chip)
            return
        const reason = root.chipsTakingKeyboard
        root.chipsTakingKeyboard = -1
        chip.forceActiveFocus(reason)
    }
    Component.onCompleted: root.syncCards()

    /** Cards shown, in list order. */
    property int cardCount: 0
    property var cards: []
    /** A chip was chosen and its card is not made yet. */
    property bool cardRequested: false
    /** How the chosen chip had the keyboard: its card takes it so (the chips wait meanwhile). */
    property int requestFocusReason: Qt.OtherFocusReason
    /** The card made at the user's request that takes the keyboard once it is laid out. */
    property AIAnalysisItem cardTakingKeyboard: null
    /**
     * A card that had the keyboard was removed and no card is left: the keyboard goes to the first
     * chip once the chips show (its type is on offer again), for this reason; -1 when not waiting.
     */
    property int chipsTakingKeyboard: -1

    // Cards are matched to items by id and kept, so a card keeps its waiting animation while its
    // item changes from loading to done or failed.
    function syncCards(): void {
        const items = root.analyses ? root.analyses : []
        const window = root.Window.window
        const focused = window ? window.activeFocusItem : null
        const kept = {}
        for (let i = 0; i < root.cards.length; ++i)
            kept[root.cards[i].itemId] = root.cards[i]
        const next = []
        for (let i = 0; i < items.length; ++i) {
            const item = items[i]
            const values = {
                itemId: String(item.id),
                itemType: String(item.type),
                itemStatus: String(item.status),
                itemContent: item.content ? String(item.content) : "",
                itemError: item.errorMessage ? String(item.errorMessage) : ""
            }
            let card = kept[values.itemId]
            if (card) {
                delete kept[values.itemId]
                card.itemType = values.itemType
                card.itemStatus = values.itemStatus
                card.itemContent = values.itemContent
                card.itemError = values.itemError
            } else {
                card = cardComponent.createObject(cardColumn, values)
                if (root.cardRequested) {
                    root.cardRequested = false
                    root.requestedCardAdded(card)
                    // Held in a typed property, which goes null when the card is destroyed (a plain
                    // reference to a destroyed card would still read as true).
                    root.cardTakingKeyboard = card
                    Qt.callLater(() => {
                        const made = root.cardTakingKeyboard
                        root.cardTakingKeyboard = null
                        if (made && root.cards.indexOf(made) >= 0)
                            made.takeKeyboard(root.requestFocusReason)
                    })
                }
            }
            next.push(card)
        }
        // A removed card that had the keyboard hands it to the card now in its place, or the one
        // before it, or, when none is left, to the chips.
        let heir = null
        let heirReason = -1
        for (const id in kept) {
            if (focused && DialogFocus.isInside(focused, kept[id])) {
                const at = root.cards.indexOf(kept[id])
                const after = root.cards.slice(at + 1).find(card => next.indexOf(card) >= 0)
                const before = root.cards.slice(0, at).reverse().find(card => next.indexOf(card) >= 0)
                heir = after ? after : before ? before : null
                heirReason = DialogFocus.showsRing(focused) ? Qt.TabFocusReason : Qt.OtherFocusReason
            }
            kept[id].parent = null
            kept[id].destroy()
        }
        if (heir)
            heir.takeKeyboard(heirReason)
        else if (heirReason >= 0)
            root.chipsTakingKeyboard = heirReason
        root.chipsShowLater()
        // New cards join at the end; should the host put one elsewhere, the column follows its order.
        let inOrder = cardColumn.children.length === next.length
        for (let i = 0; inOrder && i < next.length; ++i)
            inOrder = cardColumn.children[i] === next[i]
        if (!inOrder) {
            for (let i = 0; i < next.length; ++i)
                next[i].parent = null
            for (let i = 0; i < next.length; ++i)
                next[i].parent = cardColumn
        }
        root.cards = next
        root.cardCount = next.length
    }

    Component {
        id: cardComponent
        AIAnalysisItem {
            id: card
            Layout.fillWidth: true
            onCopyRequested: root.copyRequested(card.itemContent)
            onRetryRequested: root.retryRequested(card.itemId)
            onDeleteRequested: root.deleteRequested(card.itemId)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Text {
            objectName: "analysisHeader"
            text: qsTr("ai_analysis")
            font: QuilmTypography.headline
            color: Theme.quilmPrimaryText
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "analysisCount"
            visible: root.cardCount > 0
            text: qsTr("analysis_generated_count").arg(Format.number(root.cardCount))
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
        }
    }

    AnalysisChipRow {
        id: chipRow
        objectName: "analysisChipRow"
        Layout.fillWidth: true
        visible: root.availableTypes && root.availableTypes.length > 0
        availableTypes: root.availableTypes
        isDisabled: root.isGenerating
        onSelect: (type) => {
            // The chips are disabled until the analysis is done, and the chosen one goes: the
            // keyboard moves on to the card made for it.
            const chosen = root.Window.window ? root.Window.window.activeFocusItem : null
            root.requestFocusReason = chosen && chosen.visualFocus === true ? Qt.TabFocusReason : Qt.OtherFocusReason
            root.cardRequested = true
            root.generateRequested(type)
            root.cardRequested = false
        }
    }

    ColumnLayout {
        id: cardColumn
        Layout.fillWidth: true
        visible: root.cardCount > 0
        spacing: 12
    }

    Text {
        objectName: "tapChipHint"
        Layout.fillWidth: true
        visible: root.cardCount === 0
        topPadding: 8
        bottomPadding: 8
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("tap_chip_hint")
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
    }
}
