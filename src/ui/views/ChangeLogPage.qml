// The Change log page's body: the caption, the sortable header row and the virtual list of the
// newest 200 entries.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: list

    objectName: "audit-page"
    spacing: 8

    Text {
        Layout.fillWidth: true
        text: "Change log"
        textFormat: Text.PlainText
        color: page.colors.foreground
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "audit-caption"
        Layout.fillWidth: true
        text: page.model.caption
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: page.colors.muted_foreground
        font.pixelSize: 13
    }

    Rectangle {
        objectName: "audit-header"
        visible: list.count > 0
        Layout.fillWidth: true
        implicitHeight: 24
        color: "transparent"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 12
            SortHeader {
                app: page.app; table: "change_log"; key: "time"
                Layout.preferredWidth: 140; Layout.minimumWidth: 140; Layout.fillHeight: true
            }
            SortHeader {
                app: page.app; table: "change_log"; key: "action"
                Layout.preferredWidth: 150; Layout.minimumWidth: 80; Layout.fillHeight: true
            }
            SortHeader {
                app: page.app; table: "change_log"; key: "client"
                Layout.preferredWidth: 130; Layout.minimumWidth: 60; Layout.fillHeight: true
            }
            SortHeader {
                app: page.app; table: "change_log"; key: "object"
                Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.minimumWidth: 0
                Layout.fillHeight: true
            }
            SortHeader {
                app: page.app; table: "change_log"; key: "reason"
                Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.minimumWidth: 0
                Layout.fillHeight: true
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: page.colors.border
        }
    }

    Text {
        objectName: "audit-empty"
        visible: list.count === 0
        text: "No entries."
        textFormat: Text.PlainText
        color: page.colors.muted_foreground
        font.pixelSize: 13
    }

    ListView {
        id: list
        objectName: "audit-list"
        visible: count > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.model.rows

        Connections {
            target: page.model
            function onScrollRequested() {
                list.positionViewAtIndex(page.model.scrollIndex, ListView.Contain);
            }
        }

        delegate: Rectangle {
            id: row
            required property var rowData
            required property int index
            objectName: "audit-row-" + index
            width: ListView.view.width
            height: 32
            color: rowData.selected ? page.colors.list_active
                 : hover.hovered ? page.colors.list_hover : "transparent"
            HoverHandler { id: hover }
            TapHandler {
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onTapped: (point, button) => {
                    if (button === Qt.RightButton)
                        page.app.rowRightClick(page.app.rowKinds.ChangeLog, row.rowData.key,
                                               point.scenePosition.x, point.scenePosition.y);
                    else
                        page.model.rowClicked(row.index);
                }
            }
            RowReporter {
                app: page.app
                row: row
                view: list
                selected: row.rowData.selected
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 12
                Cell {
                    objectName: "audit-time-" + row.index
                    text: row.rowData.time
                    // The whole time fits the fixed column.
                    font.pixelSize: 12
                    Layout.preferredWidth: 140; Layout.minimumWidth: 140
                }
                Cell {
                    objectName: "audit-action-" + row.index
                    text: row.rowData.action
                    font.weight: Font.DemiBold
                    Layout.preferredWidth: 150; Layout.minimumWidth: 80
                }
                Cell {
                    objectName: "audit-client-" + row.index
                    text: row.rowData.client
                    Layout.preferredWidth: 130; Layout.minimumWidth: 60
                }
                Cell {
                    objectName: "audit-object-" + row.index
                    text: row.rowData.object
                    color: page.colors.muted_foreground
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.minimumWidth: 0
                }
                Cell {
                    objectName: "audit-reason-" + row.index
                    text: row.rowData.reason
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.minimumWidth: 0
                }
            }
            RowSeparator { tone: page.colors.border }
        }
    }

    component Cell: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: page.colors.foreground
        font.pixelSize: 14
    }
}
