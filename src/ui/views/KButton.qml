// A button of the window: the kit's sizes (small, xsmall) and styles (primary, danger, success,
// ghost, default) in the window's colours. `text` is what it reads. Tab stops at it (outside a
// table's rows, TabStops.js) and Space or Enter presses it; a click leaves the keyboard focus
// where it was.
import QtQuick
import QtQuick.Controls
import "TabStops.js" as TabStops

Button {
    id: button

    required property var colors
    property string kind: "default"
    property string size: "small"
    property string tip: ""

    readonly property color fill: kind === "primary" ? colors.list_active_border
                                : kind === "danger" ? colors.danger
                                : kind === "success" ? colors.success
                                : kind === "ghost" ? "transparent" : colors.background
    readonly property color ink: kind === "default" || kind === "ghost" ? colors.foreground
                                                                       : colors.white

    property bool tabStop: !TabStops.inTableRow(button)

    focusPolicy: tabStop ? Qt.TabFocus : Qt.NoFocus
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    // Above its neighbours while focused: a row of joined buttons would cover its ring.
    z: visualFocus ? 1 : 0
    implicitHeight: size === "xsmall" ? 22 : 28
    leftPadding: size === "xsmall" ? 6 : 10
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    font.pixelSize: size === "xsmall" ? 12 : 13
    opacity: enabled ? 1.0 : 0.5
    hoverEnabled: true
    // Not while a menu it opened stands over it.
    property bool menuOpen: false
    ToolTip.visible: tip.length > 0 && hovered && !menuOpen
    ToolTip.text: tip
    ToolTip.delay: 500

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: button.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 2
        color: button.down ? Qt.darker(button.fill, 1.1)
             : button.hovered && button.enabled ? Qt.darker(button.fill, 1.04) : button.fill
        border.width: button.kind === "default" ? 1 : 0
        border.color: button.colors.border
    }
    FocusMark { shown: button.visualFocus }
}
