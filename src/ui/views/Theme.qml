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

    // ---- added for the popup and the program elements (merge into the palette) ----
    readonly property color mutedSurface: "#eaeef2"
    readonly property color success: "#1a7f37"
    readonly property color warning: "#9a6700"
    readonly property color primary: "#0969da"
    readonly property color successTint: Qt.rgba(0.102, 0.498, 0.216, 0.18)
    readonly property color dangerTint: Qt.rgba(0.812, 0.133, 0.180, 0.18)
    readonly property color warningTint: Qt.rgba(0.604, 0.404, 0.0, 0.18)
    readonly property int extraSmallTextSize: 11
}
