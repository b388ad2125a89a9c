// Stands where a page's body goes until that page is built.
import QtQuick

Item {
    id: placeholder

    required property string pageName
    required property string title
    readonly property string text: title

    objectName: "placeholder-" + pageName

    Text {
        anchors.left: parent.left
        anchors.top: parent.top
        text: placeholder.title
        textFormat: Text.PlainText
        color: Theme.mutedForeground
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
}
