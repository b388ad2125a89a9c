// The keyboard focus mark: a ring around the control that holds the keyboard focus, so that one
// who moves through the window with Tab sees where the keys go. `outset` 0 draws it inside the
// control (a list's frame).
import QtQuick

Rectangle {
    objectName: "focus-mark"
    property bool shown: false
    property color ink: Theme.primary
    property int outset: 2

    anchors.fill: parent
    anchors.margins: -outset
    visible: shown
    z: 100
    color: "transparent"
    radius: 4
    border.width: 2
    border.color: ink
}
