// Show in Explorer and Copy path for one program path; their ids are the prefix followed by
// "-explorer" and "-copy".
import QtQuick
import QtQuick.Controls

Row {
    id: root

    property string prefix
    property string path

    spacing: 2

    Button {
        objectName: root.prefix + "-explorer"
        flat: true
        padding: 3
        implicitWidth: 22
        implicitHeight: 20
        ToolTip.visible: hovered
        ToolTip.text: "Show in Explorer"
        onClicked: kespPrograms.showInExplorer(root.path)
        // An open folder.
        contentItem: Item {
            Rectangle { x: 1; y: 2; width: 6; height: 3; radius: 1; color: Theme.mutedForeground }
            Rectangle {
                x: 1; y: 4; width: 14; height: 10; radius: 1
                color: "transparent"; border.width: 1.5; border.color: Theme.mutedForeground
            }
        }
    }
    Button {
        objectName: root.prefix + "-copy"
        flat: true
        padding: 3
        implicitWidth: 22
        implicitHeight: 20
        ToolTip.visible: hovered
        ToolTip.text: "Copy path"
        onClicked: kespPrograms.copyPath(root.path)
        // Two sheets, one over the other.
        contentItem: Item {
            Rectangle {
                x: 1; y: 1; width: 9; height: 10; radius: 1
                color: "transparent"; border.width: 1.5; border.color: Theme.mutedForeground
            }
            Rectangle {
                x: 5; y: 4; width: 9; height: 10; radius: 1
                color: Theme.background; border.width: 1.5; border.color: Theme.mutedForeground
            }
        }
    }
}
