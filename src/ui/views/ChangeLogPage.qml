// The Change log page's body: the caption, the sortable header row and the virtual list of the
// newest 200 entries.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: list

    objectName: "audit-page"

    readonly property int actionWidth: Math.min(260, Math.max(80, Math.ceil(actionText.advanceWidth) + 4))
    readonly property int clientWidth: Math.min(220, Math.max(60, Math.ceil(clientText.advanceWidth) + 4))
    readonly property int shareWidth: 140
    readonly property int tableMinWidth: 16 + 140 + actionWidth + clientWidth + 2 * shareWidth + 4 * 12
    // Object and reason share what is left: each as much as its longest text needs while both
    // fit, else the shorter one whole and the longer one the rest, else half each.
    readonly property real freeWidth: columns.contentWidth - (tableMinWidth - 2 * shareWidth)
    readonly property real objectNeed: Math.ceil(objectText.advanceWidth) + 4
    readonly property real reasonNeed: Math.ceil(reasonText.advanceWidth) + 4
    readonly property real objectWidth: {
        const half = freeWidth / 2;
        if (objectNeed + reasonNeed <= freeWidth) return objectNeed + (freeWidth - objectNeed - reasonNeed) / 2;
        if (objectNeed <= half) return Math.max(shareWidth, objectNeed);
        if (reasonNeed <= half) return freeWidth - Math.max(shareWidth, reasonNeed);
        return half;
    }
    readonly property real reasonWidth: freeWidth - objectWidth

    TextMetrics {
        id: actionText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        text: page.model.longestAction
    }
    TextMetrics {
        id: clientText
        font.pixelSize: 14
        text: page.model.longestClient
    }
    TextMetrics {
        id: objectText
        font.pixelSize: 14
        text: page.model.longestObject
    }
    TextMetrics {
        id: reasonText
        font.pixelSize: 14
        text: page.model.longestReason
    }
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

    Text {
        objectName: "audit-empty"
        visible: list.count === 0
        text: "No entries."
        textFormat: Text.PlainText
        color: page.colors.muted_foreground
        font.pixelSize: 13
    }

    // Action and client as wide as their longest text (within bounds); object and reason share
    // the rest by what they need. A window too narrow for all five scrolls the table sideways.
    Flickable {
        id: columns
        objectName: "audit-scroll"
        visible: list.count > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        readonly property bool sideways: contentWidth > width + 0.5
        contentWidth: Math.max(width, page.tableMinWidth)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar {
            id: bar
            objectName: "audit-hbar"
            policy: columns.sideways ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Item {
            width: columns.contentWidth
            height: columns.height

            Rectangle {
                objectName: "audit-header"
                width: parent.width
                height: 24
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
                        Layout.preferredWidth: page.actionWidth; Layout.minimumWidth: page.actionWidth; Layout.fillHeight: true
                    }
                    SortHeader {
                        app: page.app; table: "change_log"; key: "client"
                        Layout.preferredWidth: page.clientWidth; Layout.minimumWidth: page.clientWidth; Layout.fillHeight: true
                    }
                    SortHeader {
                        app: page.app; table: "change_log"; key: "object"
                        Layout.preferredWidth: page.objectWidth; Layout.minimumWidth: page.objectWidth
                        Layout.fillHeight: true
                    }
                    SortHeader {
                        app: page.app; table: "change_log"; key: "reason"
                        Layout.preferredWidth: page.reasonWidth; Layout.minimumWidth: page.reasonWidth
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

            ListView {
                id: list
                objectName: "audit-list"
                y: 24
                width: parent.width
                height: columns.height - y - (columns.sideways ? bar.height : 0)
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
                            Layout.preferredWidth: page.actionWidth; Layout.minimumWidth: page.actionWidth
                        }
                        Cell {
                            objectName: "audit-client-" + row.index
                            text: row.rowData.client
                            Layout.preferredWidth: page.clientWidth; Layout.minimumWidth: page.clientWidth
                        }
                        Cell {
                            objectName: "audit-object-" + row.index
                            text: row.rowData.object
                            color: page.colors.muted_foreground
                            Layout.preferredWidth: page.objectWidth; Layout.minimumWidth: page.objectWidth
                        }
                        Cell {
                            objectName: "audit-reason-" + row.index
                            text: row.rowData.reason
                            Layout.preferredWidth: page.reasonWidth; Layout.minimumWidth: page.reasonWidth
                        }
                    }
                    RowSeparator { tone: page.colors.border }
                }
            }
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
