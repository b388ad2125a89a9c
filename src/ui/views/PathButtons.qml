// Show in Explorer and Copy path for one program path; their ids are the prefix followed by
// "-explorer" and "-copy". Plain pointer areas rather than full buttons: every row of a long list
// carries a pair. Tab stops at them outside a table's rows (whose menu has both).
import QtQuick
import QtQuick.Controls
import Kesp.Items
import "TabStops.js" as TabStops

Row {
    id: root

    property string prefix
    property string path

    spacing: 2

    PathButton {
        objectName: root.prefix + "-explorer"
        tip: "Show in Explorer"
        onClicked: kespPrograms.showInExplorer(root.path)
        AssetIcon {
            anchors.fill: parent
            color: Theme.mutedForeground
            // An open folder.
            svg: '<svg xmlns="http://www.w3.org/2000/svg" width="22" height="20" viewBox="0 0 22 20">'
                 + '<rect x="4" y="5" width="6" height="3" rx="1"/>'
                 + '<rect x="4.75" y="7.75" width="12.5" height="8.5" rx="1" fill="none" '
                 + 'stroke="#000" stroke-width="1.5"/></svg>'
        }
    }
    PathButton {
        objectName: root.prefix + "-copy"
        tip: "Copy path"
        onClicked: kespPrograms.copyPath(root.path)
        AssetIcon {
            anchors.fill: parent
            color: Theme.mutedForeground
            // Two sheets, one over the other.
            svg: '<svg xmlns="http://www.w3.org/2000/svg" width="22" height="20" viewBox="0 0 22 20">'
                 + '<path d="M8.75 13.25 H4.75 V4.75 H12.25 V7.25" fill="none" stroke="#000" '
                 + 'stroke-width="1.5"/><rect x="8.75" y="7.75" width="7.5" height="8.5" rx="1" '
                 + 'fill="none" stroke="#000" stroke-width="1.5"/></svg>'
        }
    }

    component PathButton: Rectangle {
        id: button
        property string tip
        signal clicked()
        implicitWidth: 22
        implicitHeight: 20
        radius: 2
        activeFocusOnTab: !TabStops.inTableRow(button)
        Keys.onSpacePressed: button.clicked()
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()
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
        FocusMark { shown: button.activeFocus }
    }
}
