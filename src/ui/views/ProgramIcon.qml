// A program's icon from the program store, or a placeholder with the name's first letter.
import QtQuick
import Kesp.Items

Item {
    id: root

    property string path
    property string name
    property int size: 32
    readonly property bool hasIcon: kespPrograms.hasIcon(root.path, kespPrograms.revision)

    implicitWidth: size
    implicitHeight: size

    ImageItem {
        anchors.fill: parent
        visible: root.hasIcon
        image: kespPrograms.icon(root.path, kespPrograms.revision)
    }
    Rectangle {
        objectName: root.objectName.length > 0 ? root.objectName + "-placeholder" : ""
        anchors.fill: parent
        visible: !root.hasIcon
        radius: 2
        color: Theme.mutedSurface
        Text {
            anchors.centerIn: parent
            text: kespPrograms.iconText(root.name)
            textFormat: Text.PlainText
            color: Theme.mutedForeground
            font.pixelSize: Theme.extraSmallTextSize
        }
    }
}
