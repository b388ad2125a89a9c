// The sort control of a table without column headers: the "Sort: {}" button with its menu
// ("Default order", then the columns; the current one checked) and the direction button.
import QtQuick
import QtQuick.Controls

Row {
    id: control

    required property QtObject app
    // The table's stored name ("rules", "blocked").
    required property string table
    readonly property var colors: app.colors
    readonly property QtObject sorting: app.sorting
    readonly property var direction: sorting.revision >= 0 ? sorting.direction(table) : ({})

    spacing: 4
    height: 28

    KButton {
        id: menuButton
        objectName: "sort-menu-" + control.table
        colors: control.colors
        text: (control.sorting.revision >= 0 ? control.sorting.menuLabel(control.table) : "")
        onClicked: menu.opened ? menu.close() : menu.open()

        Popup {
            id: menu
            objectName: "sort-menu-popup-" + control.table
            y: menuButton.height + 2
            padding: 4
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            background: Rectangle {
                color: control.colors.background
                border.width: 1
                border.color: control.colors.border
                radius: 2
            }
            contentItem: Column {
                spacing: 0
                Repeater {
                    model: menu.visible ? control.sorting.menuEntries(control.table) : []
                    delegate: Rectangle {
                        id: entry
                        required property var modelData
                        required property int index
                        objectName: "sort-entry-" + control.table + "-" + index
                        readonly property string text: modelData.label
                        width: 180
                        height: 26
                        color: hover.hovered ? control.colors.muted : "transparent"
                        radius: 2
                        Text {
                            x: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            text: entry.modelData.checked ? "✓" : ""
                            color: control.colors.foreground
                            font.pixelSize: 13
                        }
                        Text {
                            x: 24
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 30
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: control.colors.foreground
                            font.pixelSize: 13
                        }
                        HoverHandler { id: hover }
                        TapHandler {
                            onTapped: {
                                // Closing the menu takes this entry away: keep what the choice needs.
                                const sorting = control.sorting;
                                const table = control.table;
                                const chosen = entry.index;
                                menu.close();
                                sorting.choose(table, chosen);
                            }
                        }
                    }
                }
            }
        }
    }
    KButton {
        objectName: "sort-dir-" + control.table
        colors: control.colors
        kind: "ghost"
        text: control.direction.desc ? "↓" : "↑"
        tip: control.direction.tip !== undefined ? control.direction.tip : ""
        enabled: control.direction.enabled === true
        onClicked: control.sorting.flip(control.table)
    }
}
