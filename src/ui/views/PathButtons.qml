// Show in Explorer and Copy path for one program path; their ids are the prefix followed by
// "-explorer" and "-copy". Plain pointer areas rather than full buttons: every row of a long list
// carries a pair.
import QtQuick
import QtQuick.Controls

Row {
    id: root

    property string prefix
    property string path

    spacing: 2

    PathButton {
        objectName: root.prefix + "-explorer"
        tip: "Show in Explorer"
        onClicked: kespPrograms.showInExplorer(root.path)
        // An open folder.
        Rectangle { x: 4; y: 5; width: 6; height: 3; radius: 1; color: Theme.mutedForeground }
        Rectangle {
            x: 4; y: 7; width: 14; height: 10; radius: 1
            color: "transparent"; border.width: 1.5; border.color: Theme.mutedForeground
        }
    }
    PathButton {
        objectName: root.prefix + "-copy"
        tip: "Copy path"
        onClicked: kespPrograms.copyPath(root.path)
        // Two sheets, one over the other.
        Rectangle {
            x: 4; y: 4; width: 9; height: 10; radius: 1
            color: "transparent"; border.width: 1.5; border.color: Theme.mutedForeground
        }
        Rectangle {
            x: 8; y: 7; width: 9; height: 10; radius: 1
            color: Theme.background; border.width: 1.5; border.color: Theme.mutedForeground
        }
    }

    component PathButton: Rectangle {
        id: button
        property string tip
        signal clicked()
        implicitWidth: 22
        implicitHeight: 20
        radius: 2
        color: area.pressed ? Theme.border : area.containsMouse ? Theme.mutedSurface : "transparent"
        ToolTip.visible: area.containsMouse
        ToolTip.text: tip
        ToolTip.delay: 500
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }
}
