// One row of the rules table ("rule-row-N"): status square, name and program, badges.
import QtQuick
import QtQuick.Layouts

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

    objectName: "rule-row-" + index
    height: 44
    color: selected ? colors.list_active : (pointer.containsMouse ? colors.list_hover : "transparent")

    Rectangle {
        visible: row.selected
        width: 3
        height: parent.height
        color: row.colors.list_active_border
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        Rectangle {
            Layout.preferredWidth: 8
            Layout.preferredHeight: 8
            radius: 1
            color: row.ruleEnabled ? row.colors.success : row.colors.muted_foreground
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 1
            Text {
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.colors.foreground
                font.pixelSize: 14
            }
            Text {
                Layout.fillWidth: true
                text: row.program
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.colors.muted_foreground
                font.pixelSize: 12
            }
        }
        Badge { text: row.direction; color: row.colors.muted; ink: row.colors.foreground }
        Badge {
            text: row.action
            color: row.action === "Allow" ? row.colors.success_tint : row.colors.danger_tint
            ink: row.colors.foreground
        }
        Badge { text: row.owner; color: row.colors.muted; ink: row.colors.foreground }
        Badge {
            visible: row.learned
            text: "learned"
            color: row.colors.success_tint
            ink: row.colors.foreground
        }
        Badge {
            visible: row.review.length > 0
            text: row.review
            color: row.review === "to review" ? row.colors.warning : row.colors.muted
            ink: row.review === "to review" ? row.colors.black : row.colors.foreground
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: row.colors.border
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        onPressed: row.clicked(row.index)
    }
}
