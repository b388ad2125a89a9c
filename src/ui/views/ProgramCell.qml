// A table cell for a program: its icon, its name and the one-line summary of the file, with the
// program's details card on hover. The cell's objectName is the hover target's id.
import QtQuick
import QtQuick.Layouts

ProgramHover {
    id: root

    property string name
    property int iconSize: 20
    readonly property string summaryLine: kespPrograms.summary(root.path, kespPrograms.revision)

    title: root.name
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        width: root.width
        spacing: 8
        ProgramIcon {
            objectName: root.objectName.length > 0 ? root.objectName + "-icon" : ""
            path: root.path
            name: root.name
            size: root.iconSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 0
            Text {
                objectName: root.objectName.length > 0 ? root.objectName + "-name" : ""
                Layout.fillWidth: true
                text: root.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.foreground
                font.pixelSize: Theme.smallTextSize
                font.weight: Font.DemiBold
            }
            Text {
                objectName: root.objectName.length > 0 ? root.objectName + "-summary" : ""
                Layout.fillWidth: true
                visible: root.summaryLine.length > 0
                text: root.summaryLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.mutedForeground
                font.pixelSize: Theme.extraSmallTextSize
            }
        }
    }
}
