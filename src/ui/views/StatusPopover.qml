// The status badge's popover: a title line with the badge, then one row per part of the status
// with the buttons that switch or repair it. A button runs its action and closes the popover.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: popover

    required property var colors
    required property QtObject header

    objectName: "status-popover"
    // With the keyboard focus Escape closes it, as a click outside does.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 12
    width: 440 + leftPadding + rightPadding
    background: Rectangle {
        color: popover.colors.background
        border.width: 1
        border.color: popover.colors.border
        radius: 4
    }

    contentItem: ColumnLayout {
        spacing: 0
        width: 440

        RowLayout {
            spacing: 8
            Rectangle {
                implicitWidth: 10
                implicitHeight: 10
                radius: 1
                color: popover.colors[popover.header.badgeTone]
            }
            Text {
                objectName: "popover-title"
                text: popover.header.badgeText
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                font.pixelSize: 14
                color: popover.colors.foreground
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            implicitHeight: 1
            color: popover.colors.border
        }

        // Made while it shows: closed, a row's age would make its rows again at every reply.
        Repeater {
            model: popover.visible ? popover.header.popoverRows : []
            RowLayout {
                id: statusRow
                required property var modelData
                required property int index
                objectName: "popover-row-" + modelData.caption
                Layout.fillWidth: true
                Layout.topMargin: 3
                Layout.bottomMargin: 3
                spacing: 8
                Text {
                    Layout.preferredWidth: 104
                    Layout.alignment: Qt.AlignTop
                    text: statusRow.modelData.caption
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: popover.colors.muted_foreground
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Repeater {
                        model: statusRow.modelData.lines
                        Text {
                            required property var modelData
                            required property int index
                            objectName: "popover-line-" + statusRow.modelData.caption + "-" + index
                            Layout.fillWidth: true
                            text: modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: modelData.size === "small" ? 12
                                          : modelData.size === "detail" ? 14 : 14
                            color: popover.colors[modelData.tone]
                        }
                    }
                    CommandBox {
                        visible: statusRow.modelData.command.length > 0
                        Layout.fillWidth: true
                        colors: popover.colors
                        command: statusRow.modelData.command
                        copyTo: function(text) { popover.header.copy(text); }
                    }
                    Flow {
                        visible: statusRow.modelData.buttons.length > 0
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: statusRow.modelData.buttons
                            KButton {
                                required property var modelData
                                required property int index
                                objectName: modelData.id
                                colors: popover.colors
                                size: "xsmall"
                                text: modelData.label
                                tip: modelData.tooltip
                                enabled: modelData.enabled
                                onClicked: {
                                    // The action may rebuild the rows (and this button).
                                    const header = popover.header;
                                    const row = statusRow.index;
                                    const at = index;
                                    popover.close();
                                    header.popoverClick(row, at);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
