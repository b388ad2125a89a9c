// The notification popup: the blocked programs that wait for a decision.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Window {
    id: root

    required property QtObject popup

    visible: false
    color: Theme.background

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Text {
            objectName: "popup-empty"
            visible: root.popup.count === 0
            text: "No open notifications."
            textFormat: Text.PlainText
            color: Theme.mutedForeground
            font.pixelSize: Theme.smallTextSize
        }

        RowLayout {
            visible: root.popup.count > 0
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "popup-name"
                Layout.fillWidth: true
                text: root.popup.programName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.foreground
                font.pixelSize: Theme.textSize
                font.weight: Font.DemiBold
            }
            Rectangle {
                implicitWidth: badge.implicitWidth + 10
                implicitHeight: badge.implicitHeight + 4
                radius: 2
                color: Theme.danger
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: "blocked"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.smallTextSize
                }
            }
            GhostButton {
                objectName: "popup-prev"
                visible: root.popup.count > 1
                text: "‹"
                onClicked: root.popup.showPrevious()
            }
            Text {
                objectName: "popup-counter"
                visible: root.popup.count > 1
                text: root.popup.counter
                textFormat: Text.PlainText
                color: Theme.mutedForeground
                font.pixelSize: Theme.smallTextSize
            }
            GhostButton {
                objectName: "popup-next"
                visible: root.popup.count > 1
                text: "›"
                onClicked: root.popup.showNext()
            }
            GhostButton {
                objectName: "popup-close"
                text: "×"
                ToolTip.visible: hovered
                ToolTip.text: "Hide until a new program is blocked"
                onClicked: root.popup.hideAll()
            }
        }

        Repeater {
            model: root.popup.paths
            Text {
                required property int index
                required property string modelData
                objectName: "popup-program-" + index
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: index === root.popup.index ? Theme.foreground : Theme.mutedForeground
                font.pixelSize: Theme.smallTextSize
            }
        }

        Text {
            objectName: "popup-message"
            visible: root.popup.message.length > 0
            Layout.fillWidth: true
            text: root.popup.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.danger
            font.pixelSize: Theme.smallTextSize
        }

        Item { Layout.fillHeight: true }
    }
}
