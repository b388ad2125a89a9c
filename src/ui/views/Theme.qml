// The colours and sizes the views share.
pragma Singleton
import QtQuick

QtObject {
    readonly property color background: "#ffffff"
    readonly property color foreground: "#1f2328"
    readonly property color mutedForeground: "#656d76"
    readonly property color border: "#d0d7de"
    readonly property color danger: "#cf222e"
    readonly property color white: "#ffffff"
    readonly property int textSize: 14
    readonly property int smallTextSize: 12
}
