// A command to run in an elevated shell, in a monospace box, with a copy button.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: box

    required property var colors
    required property string command
    // Where the copy goes (the page's or the header's copy function).
    required property var copyTo

    spacing: 4

    Rectangle {
        Layout.minimumWidth: 0
        Layout.maximumWidth: commandText.implicitWidth + 16
        Layout.fillWidth: true
        implicitWidth: commandText.implicitWidth + 16
        implicitHeight: commandText.implicitHeight + 4
        radius: 2
        color: box.colors.muted
        clip: true
        Text {
            id: commandText
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            text: box.command
            textFormat: Text.PlainText
            font.family: kespFixedFont
            font.pixelSize: 12
            color: box.colors.foreground
        }
    }
    KButton {
        objectName: "copy-" + box.command
        colors: box.colors
        size: "xsmall"
        kind: "ghost"
        text: "Copy"
        tip: "Copy command"
        onClicked: box.copyTo(box.command)
    }
    // Keeps the copy button beside the command when the row is wider.
    Item { Layout.fillWidth: true }
}
