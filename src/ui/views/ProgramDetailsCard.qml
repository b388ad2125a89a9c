// What the file says about a program: icon, title, its path, summary and the details' lines;
// "Reading the file…" until the store has read it.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: root

    property string path
    property string title
    property bool compact: false
    readonly property string summary: kespPrograms.summary(root.path, kespPrograms.revision)
    readonly property var lines: kespPrograms.cardLines(root.path, root.compact, kespPrograms.revision)

    width: compact ? 430 : 500
    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        ProgramIcon {
            path: root.path
            name: root.title
            size: 32
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 0
            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                color: Theme.foreground
                font.pixelSize: Theme.textSize
                font.weight: Font.Bold
            }
            // Where the program is: the rows name it by its file name alone.
            Text {
                objectName: root.objectName.length > 0 ? root.objectName + "-path" : ""
                Layout.fillWidth: true
                visible: root.path.length > 0 && root.path !== root.title
                text: kespPrograms.breakablePath(root.path)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.mutedForeground
                font.pixelSize: Theme.extraSmallTextSize
            }
            Text {
                Layout.fillWidth: true
                visible: root.summary.length > 0
                text: root.summary
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.mutedForeground
                font.pixelSize: Theme.extraSmallTextSize
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.border
    }
    Repeater {
        model: root.lines
        RowLayout {
            required property var modelData
            required property int index
            objectName: root.objectName.length > 0 ? root.objectName + "-line-" + index : ""
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.preferredWidth: 100
                Layout.minimumWidth: 100
                Layout.maximumWidth: 100
                text: modelData[0]
                textFormat: Text.PlainText
                color: Theme.mutedForeground
                font.pixelSize: Theme.extraSmallTextSize
            }
            Text {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: modelData[1]
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                color: Theme.foreground
                font.pixelSize: Theme.extraSmallTextSize
            }
        }
    }
}
