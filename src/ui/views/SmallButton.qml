// A small button in one of the styles: "default", "primary", "success", "danger" or "link".
// Space or Enter presses it.
import QtQuick
import QtQuick.Controls

Button {
    id: control

    property string tone: "default"
    readonly property bool link: tone === "link"
    readonly property color fill: tone === "primary" ? Theme.primary
                                : tone === "success" ? Theme.success
                                : tone === "danger" ? Theme.danger
                                : Theme.mutedSurface

    padding: 3
    leftPadding: link ? 2 : 10
    rightPadding: link ? 2 : 10
    font.pixelSize: Theme.smallTextSize
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Text {
        text: control.text
        font: control.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        opacity: control.enabled ? 1.0 : 0.45
        color: control.link ? Theme.primary
             : control.tone === "default" ? Theme.foreground : Theme.white
    }
    background: Rectangle {
        visible: !control.link
        radius: 3
        color: control.fill
        opacity: control.enabled ? (control.down ? 0.8 : 1.0) : 0.45
        border.width: control.tone === "default" ? 1 : 0
        border.color: Theme.border
    }
}
