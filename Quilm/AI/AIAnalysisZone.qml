pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQml.Models
import Quilm.DesignSystem
import Quilm.AI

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
    signal deleteRequested(string id)
    signal retryRequested(string id)
    signal copyRequested(string text)

    spacing: 12

    onAnalysesChanged: root.syncCards()
    Component.onCompleted: root.syncCards()

    // Cards are matched to items by id, so a card keeps its waiting animation while its item
    // changes from loading to done or failed.
    function syncCards(): void {
        const items = root.analyses ? root.analyses : []
        const count = items.length
        const wanted = {}
        for (let i = 0; i < count; ++i)
            wanted[items[i].id] = true
        for (let j = cards.count - 1; j >= 0; --j) {
            if (!wanted[cards.get(j).itemId])
                cards.remove(j)
        }
        for (let i = 0; i < count; ++i) {
            const item = items[i]
            const row = {
                itemId: String(item.id),
                itemType: String(item.type),
                itemStatus: String(item.status),
                itemContent: item.content ? String(item.content) : "",
                itemError: item.errorMessage ? String(item.errorMessage) : ""
            }
            let at = -1
            for (let j = i; j < cards.count; ++j) {
                if (cards.get(j).itemId === row.itemId) {
                    at = j
                    break
                }
            }
            if (at < 0) {
                cards.insert(i, row)
            } else {
                if (at !== i)
                    cards.move(at, i, 1)
                cards.set(i, row)
            }
        }
    }

    ListModel {
        id: cards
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
            visible: cards.count > 0
            text: qsTr("analysis_generated_count").arg(cards.count)
            font: QuilmTypography.caption
            color: Theme.quilmSecondaryText
        }
    }

    AnalysisChipRow {
        objectName: "analysisChipRow"
        Layout.fillWidth: true
        visible: root.availableTypes && root.availableTypes.length > 0
        availableTypes: root.availableTypes
        isDisabled: root.isGenerating
        onSelect: (type) => root.generateRequested(type)
    }

    Repeater {
        model: cards
        delegate: AIAnalysisItem {
            Layout.fillWidth: true
            onCopyRequested: root.copyRequested(itemContent)
            onRetryRequested: root.retryRequested(itemId)
            onDeleteRequested: root.deleteRequested(itemId)
        }
    }

    Text {
        objectName: "tapChipHint"
        Layout.fillWidth: true
        visible: cards.count === 0
        topPadding: 8
        bottomPadding: 8
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("tap_chip_hint")
        font: QuilmTypography.caption
        color: Theme.quilmSecondaryText
    }
}
