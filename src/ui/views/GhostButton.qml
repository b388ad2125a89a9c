// A small flat button that is as wide as its text (the popup's header buttons).
import QtQuick
import QtQuick.Controls

Button {
    flat: true
    padding: 4
    implicitWidth: Math.max(24, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(24, implicitContentHeight + topPadding + bottomPadding)
}
