// One row of the rules table ("rule-row-N"): status square, name and program, badges.
import QtQuick
import Kesp.Items

Rectangle {
    id: row

    required property int index
    required property string name
    required property string program
    required property bool ruleEnabled
    required property string direction
    required property string action
    required property string owner
    required property bool learned
    required property string review
    required property bool selected
    required property var colors
    readonly property string text: name

    signal clicked(int row)
    // A right click, at (x, y) in the window.
    signal rightClicked(int row, real x, real y)

    objectName: "rule-row-" + index
    height: 44
    color: selected ? colors.list_active : (pointer.containsMouse ? colors.list_hover : "transparent")

    Rectangle {
        visible: row.selected
        width: 3
        height: parent.height
        color: row.colors.list_active_border
    }

    // Anchors and a Row rather than layouts: rows are made and reused while the list scrolls.
    Rectangle {
        id: mark
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 1
        color: row.ruleEnabled ? row.colors.success : row.colors.muted_foreground
    }
    Column {
        anchors.left: mark.right
        anchors.leftMargin: 8
        anchors.right: badges.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.colors.foreground
            font.pixelSize: 14
        }
        PathLabel {
            width: parent.width
            text: row.program
            color: row.colors.muted_foreground
            font.pixelSize: 12
        }
    }
    BadgeStrip {
        id: badges
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: implicitWidth
        height: implicitHeight
        badges: [
            {text: row.direction, color: row.colors.muted, ink: row.colors.foreground},
            {text: row.action, ink: row.colors.foreground,
             color: row.action === "Allow" ? row.colors.success_tint : row.colors.danger_tint},
            {text: row.owner, color: row.colors.muted, ink: row.colors.foreground},
            {text: row.learned ? "learned" : "", color: row.colors.success_tint,
             ink: row.colors.foreground},
            {text: row.review, color: row.review === "to review" ? row.colors.warning : row.colors.muted,
             ink: row.review === "to review" ? row.colors.black : row.colors.foreground}
        ]
    }

    RowSeparator { tone: row.colors.border }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onPressed: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                const at = pointer.mapToItem(null, mouse.x, mouse.y);
                row.rightClicked(row.index, at.x, at.y);
            } else {
                row.clicked(row.index);
            }
        }
    }
}
