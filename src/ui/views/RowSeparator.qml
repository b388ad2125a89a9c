// The 1-px line under a list row. Not quite opaque on purpose: the software scene graph keeps the
// region that opaque items cover, and a thin full-width line in every row splits it into many
// bands, which costs each scrolled frame; at 99 % the line looks the same.
import QtQuick

Rectangle {
    property color tone

    anchors.bottom: parent.bottom
    width: parent.width
    height: 1
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.99)
}
