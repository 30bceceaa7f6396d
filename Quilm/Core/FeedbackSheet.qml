pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quilm.DesignSystem
import Quilm.Core

// The feedback form: a message, Cancel and Send. After sending it confirms and asks to be
// closed; without a feedback channel it says that nothing was sent and keeps the text.
ColumnLayout {
    id: root

    /** The sheet is done (cancelled, or confirmed long enough). */
    signal dismissRequested()
    readonly property FeedbackViewModel viewModel: model

    spacing: 0

    FeedbackViewModel {
        id: model
        onDismissRequested: root.dismissRequested()
    }

    ColumnLayout {
        objectName: "feedbackHeader"
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: Theme.spacingM
        spacing: 6

        IconImage {
            Layout.alignment: Qt.AlignHCenter
            sourceSize.width: 28
            sourceSize.height: 28
            source: model.showSuccess ? Theme.iconSource("checkmark.circle.fill")
                  : model.showFailure ? Theme.iconSource("exclamationmark.triangle.fill")
                  : "qrc:/Quilm/Core/icons/envelope.fill.svg"
            color: model.showSuccess ? Theme.quilmSuccess : model.showFailure ? Theme.quilmWarning : Theme.quilmAccent
        }
        Label {
            objectName: "feedbackTitle"
            Layout.alignment: Qt.AlignHCenter
            text: model.showSuccess ? qsTr("feedback_sent") : qsTr("send_feedback")
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.quilmPrimaryText
        }
        Label {
            objectName: "feedbackSubtitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: root.width
            visible: !model.showSuccess
            text: model.showFailure ? qsTr("feedback_not_sent") : qsTr("feedback_helps_improve")
            font.pixelSize: 12
            color: model.showFailure ? Theme.quilmWarning : Theme.quilmSecondaryText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.preferredHeight: 120
        enabled: model.canEdit

        TextArea {
            id: feedbackText
            objectName: "feedbackText"
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
            padding: 10
            color: Theme.quilmPrimaryText
            onTextChanged: model.feedbackText = text
            // Tab moves on to the buttons, as in every other field, rather than typing a tab.
            Keys.onTabPressed: feedbackText.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: feedbackText.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)

            // The style's placeholder keeps to one elided line; this one wraps like the text.
            Text {
                objectName: "feedbackPlaceholder"
                x: feedbackText.leftPadding
                y: feedbackText.topPadding
                width: feedbackText.width - feedbackText.leftPadding - feedbackText.rightPadding
                visible: feedbackText.length === 0 && feedbackText.preeditText === ""
                text: qsTr("feedback_placeholder")
                font: feedbackText.font
                // the secondary colour, faded as far as keeps it readable (4.5:1 on the field)
                color: Theme.quilmSecondaryText
                opacity: 0.75
                wrapMode: Text.Wrap
            }
            background: Rectangle {
                radius: Theme.cornerRadius
                color: Theme.quilmSecondaryBackground
                border.width: 1
                border.color: Qt.rgba(Theme.quilmSecondaryText.r, Theme.quilmSecondaryText.g, Theme.quilmSecondaryText.b, 0.2)
            }
        }
    }

    Item {
        Layout.fillHeight: true
        Layout.minimumHeight: Theme.spacingM
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        QuilmButton {
            objectName: "cancelButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: qsTr("cancel")
            font.pixelSize: 13
            topPadding: 6
            bottomPadding: 6
            enabled: !model.isSubmitting
            opacity: enabled ? 1 : 0.5
            onClicked: {
                model.cancel()
                root.dismissRequested()
            }
        }
        QuilmButton {
            objectName: "sendButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            // while the feedback is sent, a spinner in place of the text
            text: model.isSubmitting ? "" : model.showSuccess ? qsTr("done") : qsTr("send")
            font.pixelSize: 13
            topPadding: 6
            bottomPadding: 6
            isPrimary: true
            enabled: model.canSend
            opacity: enabled ? 1 : 0.5
            onClicked: model.submitFeedback()
            BusyIndicator {
                objectName: "sendSpinner"
                anchors.centerIn: parent
                height: parent.height
                width: height
                visible: model.isSubmitting
                running: visible
                scale: 0.7
            }
        }
    }
}
