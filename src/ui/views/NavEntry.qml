// One entry of the navigation column: "nav-" and the page's label.
import QtQuick

Rectangle {
    id: entry

    required property string label
    required property bool current
    // What the entry reads, for those who look at the window's items.
    readonly property string text: label

    signal clicked()

    objectName: "nav-" + label
    implicitHeight: 40
    color: current ? "#203247" : (pointer.containsMouse ? "#24364B" : "transparent")

    Rectangle {
        visible: entry.current
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 3
        color: "#5CC26E"
    }

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: entry.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: entry.current ? "#5CC26E" : "#C9D1D9"
        font.pixelSize: Theme.textSize
        font.weight: entry.current ? Font.DemiBold : Font.Normal
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#2B3D52"
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.clicked()
    }
}
