// The Alerts page's body: the header with "Show acknowledged" and "Acknowledge all", and the
// alerts in list order, each with its age, its kind, its message and, while open, "Acknowledge".
import QtQuick

Item {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors

    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: list

    objectName: "alerts-page"

    Row {
        id: header
        width: parent.width
        height: 32
        spacing: 8
        Text {
            width: header.width - all.width - ackAll.width - 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Alerts"
            textFormat: Text.PlainText
            color: page.colors.foreground
            font.pixelSize: 18
            font.bold: true
        }
        KSwitch {
            id: all
            objectName: "alerts-all"
            anchors.verticalCenter: parent.verticalCenter
            colors: page.colors
            text: "Show acknowledged"
            checked: page.model.showAcknowledged
            onToggled: on => page.model.setShowAcknowledged(on)
        }
        KButton {
            id: ackAll
            objectName: "alerts-ack-all"
            anchors.verticalCenter: parent.verticalCenter
            colors: page.colors
            text: "Acknowledge all"
            enabled: page.model.ackAllEnabled
            onClicked: page.model.ackAll()
        }
    }

    Connections {
        target: page.model
        function onScrollRequested() {
            list.positionViewAtIndex(page.model.scrollIndex, ListView.Contain);
        }
    }

    ListView {
        id: list
        objectName: "alert-list"
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        model: page.model.rows

        Text {
            objectName: "alerts-empty"
            visible: list.count === 0
            x: 8
            y: 4
            text: page.model.emptyText
            textFormat: Text.PlainText
            color: page.colors.muted_foreground
            font.pixelSize: 13
        }

        delegate: Rectangle {
            id: row
            required property var rowData
            required property int index
            objectName: "alert-row-" + index
            readonly property bool tableRow: true
            width: ListView.view.width
            height: Math.max(message.implicitHeight, 28) + 16
            color: rowData.selected ? page.colors.list_active : "transparent"

            TapHandler {
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onTapped: (point, button) => {
                    if (button === Qt.RightButton)
                        page.app.rowRightClick(page.app.rowKinds.Alert, row.rowData.id,
                                               point.scenePosition.x, point.scenePosition.y);
                    else
                        page.model.rowClicked(row.rowData.id);
                }
            }
            RowReporter {
                app: page.app
                row: row
                view: list
                selected: row.rowData.selected
            }

            Text {
                id: age
                objectName: "alert-age-" + row.index
                x: 8
                width: 90
                anchors.verticalCenter: parent.verticalCenter
                text: row.rowData.age
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: page.colors.foreground
                font.pixelSize: 14
            }
            Badge {
                id: kind
                objectName: "alert-kind-" + row.index
                x: age.x + age.width + 8
                anchors.verticalCenter: parent.verticalCenter
                text: row.rowData.kind
                ink: row.rowData.open ? page.colors.black : page.colors.foreground
                color: row.rowData.open ? page.colors.warning : page.colors.muted
            }
            Text {
                id: message
                objectName: "alert-message-" + row.index
                x: kind.x + kind.width + 8
                width: (ack.visible ? ack.x - 8 : row.width - 8) - x
                anchors.verticalCenter: parent.verticalCenter
                text: row.rowData.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.colors.foreground
                font.pixelSize: 14
            }
            KButton {
                id: ack
                objectName: "alert-ack-" + row.index
                visible: row.rowData.open
                x: row.width - width - 8
                anchors.verticalCenter: parent.verticalCenter
                colors: page.colors
                kind: "primary"
                text: "Acknowledge"
                enabled: page.model.enabled
                onClicked: page.model.ack(row.rowData.id)
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: page.colors.border
                opacity: 0.99
            }
        }
    }
}
