// One sortable column header: the label, with an arrow while the table is sorted by it; a click
// sorts by it (its default direction first, then each click flips), as Space or Enter does once
// Tab has stopped at it.
import QtQuick

Item {
    id: cell

    required property QtObject app
    required property string table
    required property string key
    readonly property var colors: app.colors
    readonly property var state_: app.sorting.revision >= 0 ? app.sorting.header(table, key) : ({})
    readonly property string text: state_.label !== undefined ? state_.label : key

    objectName: "sort-" + table + "-" + key
    implicitHeight: label.implicitHeight
    activeFocusOnTab: true
    Keys.onSpacePressed: cell.app.sorting.click(cell.table, cell.key)
    Keys.onReturnPressed: cell.app.sorting.click(cell.table, cell.key)
    Keys.onEnterPressed: cell.app.sorting.click(cell.table, cell.key)

    Text {
        id: label
        anchors.fill: parent
        verticalAlignment: Text.AlignVCenter
        text: cell.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        font.weight: cell.state_.sorted ? Font.DemiBold : Font.Normal
        color: cell.state_.sorted || hover.hovered ? cell.colors.foreground
                                                   : cell.colors.muted_foreground
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler { onTapped: cell.app.sorting.click(cell.table, cell.key) }
    FocusMark {
        shown: cell.activeFocus
        outset: 0
    }
}
