// The heading of a section or card: semi-bold, size and colour from around it.
import QtQuick

Text {
    textFormat: Text.PlainText
    font.weight: Font.DemiBold
}
