// A small flat button that is as wide as its text (the popup's header buttons). Space or Enter
// presses it.
import QtQuick
import QtQuick.Controls

Button {
    flat: true
    padding: 4
    implicitWidth: Math.max(24, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(24, implicitContentHeight + topPadding + bottomPadding)
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
}
