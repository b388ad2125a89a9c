// A switch whose look follows `checked` alone: a click only asks (`toggled` with the opposite
// state) and the owner's binding, fed by the service's replies, decides what it shows. Tab stops
// at it (outside a table's rows) and Space or Enter asks as a click does.
import QtQuick
import QtQuick.Controls
import "TabStops.js" as TabStops

Item {
    id: control

    required property var colors
    property bool checked: false
    property string text: ""
    property string tip: ""

    signal toggled(bool on)

    activeFocusOnTab: !TabStops.inTableRow(control)
    Keys.onSpacePressed: if (control.enabled) control.toggled(!control.checked)
    Keys.onReturnPressed: if (control.enabled) control.toggled(!control.checked)
    Keys.onEnterPressed: if (control.enabled) control.toggled(!control.checked)

    implicitWidth: track.width + 6 + label.implicitWidth
    implicitHeight: 24
    opacity: enabled ? 1.0 : 0.5

    Rectangle {
        id: track
        width: 32
        height: 18
        radius: 9
        anchors.verticalCenter: parent.verticalCenter
        color: control.checked ? control.colors.list_active_border : control.colors.muted
        border.width: 1
        border.color: control.colors.border
        Rectangle {
            width: 14
            height: 14
            radius: 7
            y: 2
            x: control.checked ? track.width - width - 2 : 2
            color: control.colors.white
        }
    }
    Text {
        id: label
        x: track.width + 6
        anchors.verticalCenter: parent.verticalCenter
        text: control.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: control.colors.foreground
    }
    HoverHandler { id: hover }
    TapHandler {
        onTapped: if (control.enabled) control.toggled(!control.checked)
    }
    ToolTip.visible: tip.length > 0 && hover.hovered
    ToolTip.text: tip
    ToolTip.delay: 500
    FocusMark { shown: control.activeFocus }
}
