// One service hint above the pages: what is wrong, the command that fixes it and, where the
// window can run it elevated, its button.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: row

    required property var colors
    required property var hint
    required property QtObject header
    required property int index

    implicitHeight: line.implicitHeight + 8
    color: colors.warning_tint

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: row.colors.border
    }
    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8
        Text {
            Layout.fillWidth: false
            Layout.maximumWidth: row.width * 0.6
            objectName: "hint-text-" + row.index
            text: row.hint.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: row.colors.foreground
        }
        CommandBox {
            Layout.fillWidth: false
            visible: row.hint.command.length > 0
            colors: row.colors
            command: row.hint.command
            copyTo: function(text) { row.header.copy(text); }
        }
        KButton {
            visible: row.hint.buttonId.length > 0
            objectName: row.hint.buttonId
            colors: row.colors
            size: "xsmall"
            text: row.hint.buttonLabel
            enabled: row.hint.enabled
            onClicked: row.header.hintClick(row.index)
        }
        Item { Layout.fillWidth: true }
    }
}
