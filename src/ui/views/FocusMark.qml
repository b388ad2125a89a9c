// The keyboard focus mark: a ring around the control that holds the keyboard focus, so that one
// who moves through the window with Tab sees where the keys go. `outset` 0 draws it inside the
// control (a list's frame). Outside a control a line of the window's ground lies between the ring
// and the control, so that it shows on a control filled with the ring's own colour.
import QtQuick

Rectangle {
    id: mark
    objectName: "focus-mark"
    property bool shown: false
    property color ink: Theme.primary
    property int outset: 3

    anchors.fill: parent
    anchors.margins: -outset
    visible: shown
    z: 100
    color: "transparent"
    radius: 4
    border.width: 2
    border.color: ink

    Rectangle {
        visible: mark.outset > mark.border.width
        anchors.fill: parent
        anchors.margins: mark.border.width
        radius: mark.radius - mark.border.width
        color: "transparent"
        border.width: mark.outset - mark.border.width
        border.color: Theme.background
    }
}
