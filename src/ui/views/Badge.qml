// A small label on a coloured ground: row badges and the navigation's counts.
import QtQuick

Rectangle {
    id: badge

    property alias text: label.text
    property color ink: "black"
    property int pixelSize: 12
    property int weight: Font.Normal

    // Whole pixels: a layout rounds the badge's width, which must not cut its text.
    implicitWidth: Math.ceil(label.implicitWidth) + 10
    implicitHeight: label.implicitHeight + 2
    radius: 2

    Text {
        id: label
        anchors.centerIn: parent
        // Cut when a layout gives the badge less than its whole text.
        width: Math.min(implicitWidth, badge.width - 10)
        elide: Text.ElideRight
        textFormat: Text.PlainText
        color: badge.ink
        font.pixelSize: badge.pixelSize
        font.weight: badge.weight
    }
}
