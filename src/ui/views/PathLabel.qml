// A program's path (or a folder, or a pattern of paths) on one line: where it is too long, the
// middle of its folders gives way to "…", never its file name (path_text.hpp). `text` is the
// whole path; `truncated` tells whether it shows cut, `shownText` how. Not a Text: QtQuick has a
// PathText.
import QtQuick

Item {
    id: root

    property string text
    property alias font: shown.font
    property alias color: shown.color
    property alias horizontalAlignment: shown.horizontalAlignment
    readonly property bool truncated: shown.text !== root.text
    readonly property alias shownText: shown.text

    implicitWidth: whole.advanceWidth
    implicitHeight: shown.implicitHeight

    TextMetrics {
        id: whole
        font: shown.font
        text: root.text
    }
    Text {
        id: shown
        width: root.width
        anchors.verticalCenter: parent.verticalCenter
        text: kespPrograms.elidePath(root.text, shown.font, root.width)
        textFormat: Text.PlainText
        maximumLineCount: 1
    }
}
