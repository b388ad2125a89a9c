// One entry of the navigation column: "nav-" and the page's label, its icon and its count. Tab
// stops at it; Space or Enter shows its page.
import QtQuick
import Kesp.Items

Rectangle {
    id: entry

    required property string label
    required property bool current
    required property string icon
    required property string badge
    required property var colors
    // What the entry reads, for those who look at the window's items.
    readonly property string text: label
    readonly property color ink: current ? "#5CC26E" : "#C9D1D9"

    signal clicked()

    objectName: "nav-" + label
    implicitHeight: 40
    activeFocusOnTab: true
    Keys.onSpacePressed: entry.clicked()
    Keys.onReturnPressed: entry.clicked()
    Keys.onEnterPressed: entry.clicked()
    color: current ? "#203247" : (pointer.containsMouse ? "#24364B" : "transparent")

    Rectangle {
        visible: entry.current
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 3
        color: "#5CC26E"
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        AssetIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            path: entry.icon
            color: entry.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28 - (count.visible ? count.width + 12 : 0)
            text: entry.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: entry.ink
            font.pixelSize: Theme.textSize
            font.weight: entry.current ? Font.DemiBold : Font.Normal
        }
        Badge {
            id: count
            objectName: "nav-badge-" + entry.label
            anchors.verticalCenter: parent.verticalCenter
            visible: entry.badge.length > 0
            text: entry.badge
            color: entry.colors.warning
            ink: entry.colors.black
            weight: Font.DemiBold
        }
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
    // Inside the entry: the column clips what lies outside it.
    FocusMark {
        shown: entry.activeFocus
        outset: 0
        ink: "#79C0FF"
    }
}
