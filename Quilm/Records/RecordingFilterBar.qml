pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Records

// Search field, sort menu and filter menu over the recordings, and a line with the count, the
// total size and "select all".
Rectangle {
    id: root

    required property RecordingsListModel model

    /** "Select all" was pressed (and hid): the host hands the keyboard on, for @p reason. */
    signal allSelected(int reason)

    implicitHeight: column.implicitHeight + 2 * Theme.spacingS
    color: Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.1)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        anchors.topMargin: Theme.spacingS
        anchors.bottomMargin: Theme.spacingS
        spacing: Theme.spacingS

        RowLayout {
            spacing: Theme.spacingS

            Rectangle {
                id: searchBox
                Layout.fillWidth: true
                // As high with the clear button as without: the rows below stay where they are
                // when the first key is typed.
                implicitHeight: Math.max(searchRow.implicitHeight, clearSearch.implicitHeight) + 12
                radius: 6
                color: palette.base
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.margins: 6
                    IconImage {
                        objectName: "searchIcon"
                        source: Theme.iconSource("magnifyingglass")
                        sourceSize.width: 14
                        sourceSize.height: 14
                        color: palette.placeholderText
                    }
                    TextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        // the focus ring goes round the whole box, magnifier and clear button too
                        readonly property Item focusFrame: searchBox
                        // A steady cursor: a blinking one has the whole window drawn twice a second
                        // for as long as the field keeps the focus, long after the search is typed.
                        cursorDelegate: Rectangle {
                            width: 1
                            color: searchField.color
                            visible: searchField.activeFocus && searchField.selectionStart === searchField.selectionEnd
                        }
                        placeholderText: qsTr("search")
                        background: null
                        padding: 0
                        text: root.model.searchText
                        onTextEdited: root.model.searchText = text
                    }
                    ActionIconButton {
                        id: clearSearch
                        objectName: "clearSearch"
                        visible: root.model.searchText !== ""
                        symbolSize: 12
                        systemName: "xmark.circle.fill"
                        color: palette.placeholderText
                        onClicked: root.model.searchText = ""
                    }
                }
            }

            ActionIconButton {
                id: sortButton
                objectName: "sortMenuButton"
                implicitWidth: 28
                systemName: "arrow.up.arrow.down"
                color: palette.placeholderText
                ToolTip.visible: hovered
                ToolTip.text: qsTr("sort_newest")
                onClicked: sortMenu.open()
                QuilmMenu {
                    id: sortMenu
                    objectName: "sortMenu"
                    y: sortButton.height
                    Repeater {
                        model: root.model.sortOptions
                        MenuItem {
                            required property var modelData
                            objectName: "sort_" + modelData.option
                            text: modelData.name + (modelData.option === root.model.sortOption ? "  \u2713" : "")
                            onTriggered: root.model.sortOption = modelData.option
                        }
                    }
                }
            }

            ActionIconButton {
                id: filterButton
                objectName: "filterMenuButton"
                implicitWidth: 28
                systemName: root.model.filterActive ? "line.3.horizontal.decrease.circle.fill" : "line.3.horizontal.decrease.circle"
                color: root.model.filterActive ? Theme.quilmAccent : palette.placeholderText
                onClicked: filterMenu.open()
                RecordingFilterMenu {
                    id: filterMenu
                    y: filterButton.height
                    model: root.model
                }
            }
        }

        RowLayout {
            Label {
                objectName: "recordingsCount"
                // (while the saved recordings are read their number is not known yet)
                text: root.model.loaded ? qsTr("recordings_count", "", root.model.filteredCount) : qsTr("recordings_loading")
                font: QuilmTypography.caption
                color: palette.placeholderText
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "totalSize"
                // (their size is not known either until they are read)
                text: root.model.loaded ? root.model.totalSizeText : qsTr("recordings_size_loading")
                font: QuilmTypography.caption
                color: palette.placeholderText
            }
            Label {
                visible: selectAll.visible
                text: "\u00b7"
                font: QuilmTypography.caption
                color: palette.placeholderText
            }
            QuilmButton {
                id: selectAll
                objectName: "selectAll"
                textOnly: true
                visible: root.model.selectedCount === 0
                font: QuilmTypography.caption
                icon.source: Theme.iconSource("checkmark.circle")
                icon.width: 10
                icon.height: 10
                text: qsTr("select_all")
                onClicked: {
                    root.model.selectAll()
                    root.allSelected(selectAll.visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
                }
            }
            Shortcut {
                sequence: "Ctrl+A"
                enabled: selectAll.visible
                onActivated: root.model.selectAll()
            }
        }
    }
}
