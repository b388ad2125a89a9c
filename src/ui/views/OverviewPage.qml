// The Overview page's body: the blocked attempts of the last day and week, the waiting programs,
// the profile and the rules as tiles; the bars per hour and per day; the programs and
// destinations blocked most; and the way to the Blocked page.
import QtQuick
import QtQuick.Controls
import Kesp.Items

Flickable {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    // Shown from the last answer while the service does not answer: dimmed under a notice.
    readonly property bool stale: model.staleText.length > 0
    readonly property color barColor: Qt.rgba(colors.danger.r, colors.danger.g, colors.danger.b, 0.8)
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: programsCard

    objectName: "overview-page"
    readonly property TextMetrics dateWidth: TextMetrics {
        font.pixelSize: 12
        text: "0000-00-00 00:00:00"
    }
    contentWidth: width
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    component Card: Rectangle {
        id: card
        property string title
        default property alias content: body.data
        implicitHeight: body.implicitHeight + 24
        color: page.colors.sidebar
        border.width: 1
        border.color: page.colors.border
        Column {
            id: body
            x: 12
            y: 12
            width: card.width - 24
            spacing: 8
            Text {
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: page.colors.foreground
            }
        }
    }
    component ShareBar: Rectangle {
        property real share: 0
        width: 140
        height: 8
        color: page.colors.muted
        Rectangle {
            width: parent.width * parent.share
            height: parent.height
            color: page.barColor
        }
    }

    Column {
        id: column
        objectName: "overview"
        width: page.width - 12
        spacing: 12

        Text {
            text: "Overview"
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.bold: true
            color: page.colors.foreground
        }

        Text {
            objectName: "overview-silent"
            visible: page.model.silentText.length > 0
            width: parent.width
            text: page.model.silentText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: page.colors.muted_foreground
        }

        Text {
            objectName: "overview-loading"
            visible: page.model.loading && page.model.silentText.length === 0
            text: "Loading…"
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: page.colors.muted_foreground
        }

        Rectangle {
            objectName: "overview-notice"
            visible: !page.model.loading && page.model.eventsMissing
            width: parent.width
            height: visible ? notice.implicitHeight + 16 : 0
            color: page.colors.warning_tint
            Row {
                id: notice
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 8
                Badge {
                    id: noticeBadge
                    objectName: "overview-notice-badge"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "block events off"
                    ink: page.colors.black
                    color: page.colors.warning
                }
                Text {
                    objectName: "overview-notice-text"
                    width: notice.width - noticeBadge.width - 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Blocked connections are not recorded, so the charts stay empty. See the Blocked page."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: page.colors.foreground
                }
            }
        }

        Rectangle {
            objectName: "overview-stale"
            visible: page.model.staleText.length > 0
            width: parent.width
            height: visible ? staleText.implicitHeight + 16 : 0
            color: page.colors.warning_tint
            Text {
                id: staleText
                objectName: "overview-stale-text"
                x: 8
                y: 8
                width: parent.width - 16
                text: page.model.staleText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page.colors.foreground
            }
        }

        Flow {
            id: tiles
            objectName: "overview-tiles"
            visible: !page.model.loading
            opacity: page.stale ? 0.55 : 1
            width: parent.width
            spacing: 8
            // The tiles share the row and wrap below 150 px each.
            readonly property int count: tileRepeater.count
            readonly property int perRow: Math.max(1, Math.min(count,
                                                   Math.floor((width + spacing) / (150 + spacing))))
            readonly property real tileWidth: (width - spacing * (perRow - 1)) / perRow
            Repeater {
                id: tileRepeater
                model: page.model.tiles
                delegate: Rectangle {
                    required property var rowData
                    required property int index
                    objectName: "tile-" + index
                    width: tiles.tileWidth
                    height: tileColumn.implicitHeight + 24
                    color: page.colors.sidebar
                    border.width: 1
                    border.color: page.colors.border
                    Column {
                        id: tileColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        // Whole in a narrow tile: the title on two lines, the value smaller.
                        Text {
                            objectName: "tile-title-" + parent.parent.index
                            width: parent.width
                            text: rowData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: page.colors.muted_foreground
                        }
                        Text {
                            objectName: "tile-value-" + parent.parent.index
                            width: parent.width
                            text: rowData.value
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 14
                            font.pixelSize: 24
                            font.bold: true
                            color: page.colors.foreground
                        }
                        Text {
                            objectName: "tile-note-" + parent.parent.index
                            width: parent.width
                            text: rowData.note
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: page.colors.muted_foreground
                        }
                    }
                }
            }
        }

        Flow {
            id: charts
            objectName: "overview-charts"
            visible: !page.model.loading
            opacity: page.stale ? 0.55 : 1
            width: parent.width
            spacing: 12
            readonly property bool sideBySide: width >= 380 + 300 + spacing
            readonly property real firstWidth: sideBySide ? Math.max(380, (width - spacing) / 2) : width
            Card {
                title: "Blocked attempts per hour · last 24 h"
                width: charts.firstWidth
                BarChart {
                    objectName: "chart-hours"
                    width: parent.width
                    height: 190
                    bars: page.model.hourBars
                    color: page.colors.danger
                    ink: page.colors.muted_foreground
                    grid: page.colors.border
                }
            }
            Card {
                title: "Blocked attempts per day"
                width: charts.sideBySide ? charts.width - charts.firstWidth - charts.spacing : charts.width
                BarChart {
                    objectName: "chart-days"
                    width: parent.width
                    height: 190
                    bars: page.model.dayBars
                    color: page.colors.danger
                    ink: page.colors.muted_foreground
                    grid: page.colors.border
                }
            }
        }

        Flow {
            id: lists
            objectName: "overview-lists"
            visible: !page.model.loading
            opacity: page.stale ? 0.55 : 1
            width: parent.width
            spacing: 12
            readonly property bool sideBySide: width >= 520 + 420 + spacing
            Card {
                id: programsCard
                title: "Most blocked programs · 7 days"
                width: lists.sideBySide ? lists.width - 420 - lists.spacing : lists.width
                Text {
                    objectName: "top-programs-empty"
                    visible: page.model.programCount === 0
                    text: "Nothing blocked."
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: page.colors.muted_foreground
                }
                Repeater {
                    model: page.model.programs
                    delegate: Rectangle {
                        id: prow
                        required property var rowData
                        required property int index
                        objectName: "top-program-row-" + index
                        readonly property bool tableRow: true
                        width: parent.width
                        height: 32
                        color: rowData.selected ? page.colors.list_active : "transparent"
                        TapHandler {
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onTapped: (point, button) => {
                                if (button !== Qt.RightButton) {
                                    page.model.selectProgram(prow.rowData.path);
                                } else if (prow.rowData.path.length > 0) {
                                    const at = prow.mapToItem(null, point.position.x,
                                                              point.position.y);
                                    page.app.rowRightClick(page.app.rowKinds.Program, prow.rowData.path,
                                                           at.x, at.y);
                                }
                            }
                        }
                        RowReporter {
                            app: page.app
                            row: prow
                            view: page
                            selected: prow.rowData.selected
                        }
                        ProgramHover {
                            id: cell
                            objectName: "top-program-" + prow.index
                            x: 4
                            width: share.x - 8 - x
                            height: parent.height
                            path: prow.rowData.path
                            title: prow.rowData.name
                            readonly property string text: prow.rowData.name
                            Item {
                                width: cell.width
                                height: cell.height
                                ProgramIcon {
                                    objectName: "top-program-icon-" + prow.index
                                    anchors.verticalCenter: parent.verticalCenter
                                    path: prow.rowData.path
                                    name: prow.rowData.name
                                    size: 24
                                }
                                // Cut, the name keeps its start and its extension (the whole
                                // path is in its card).
                                PathLabel {
                                    objectName: "top-program-name-" + prow.index
                                    x: 32
                                    width: parent.width - 32
                                    height: parent.height
                                    text: prow.rowData.name
                                    font.pixelSize: 14
                                    color: page.colors.foreground
                                }
                            }
                        }
                        ShareBar {
                            id: share
                            objectName: "top-share-" + prow.index
                            // Narrower in a narrow card, where the name needs the room more.
                            width: Math.max(60, Math.min(140, prow.width - 480))
                            x: count.x - 8 - width
                            anchors.verticalCenter: parent.verticalCenter
                            share: prow.rowData.share
                        }
                        Text {
                            id: count
                            objectName: "top-count-" + prow.index
                            x: age.x - 8 - width
                            width: 64
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignRight
                            text: prow.rowData.count
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: page.colors.foreground
                        }
                        Text {
                            id: age
                            objectName: "top-age-" + prow.index
                            x: (paths.visible ? paths.x - 8 : prow.width - 4) - width
                            // Room for a full date, which an age of a day or more is.
                            width: Math.max(80, Math.ceil(page.dateWidth.advanceWidth) + 2)
                            anchors.verticalCenter: parent.verticalCenter
                            text: prow.rowData.age
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: page.colors.muted_foreground
                        }
                        PathButtons {
                            id: paths
                            visible: prow.rowData.path.length > 0
                            x: prow.width - 4 - width
                            anchors.verticalCenter: parent.verticalCenter
                            prefix: "top-path-" + prow.index
                            path: prow.rowData.path
                        }
                    }
                }
            }
            Card {
                title: "Most blocked destinations · 7 days"
                width: lists.sideBySide ? 420 : lists.width
                Text {
                    objectName: "top-remotes-empty"
                    visible: page.model.remoteCount === 0
                    text: "Nothing blocked."
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: page.colors.muted_foreground
                }
                Repeater {
                    model: page.model.remotes
                    delegate: Rectangle {
                        id: rrow
                        required property var rowData
                        required property int index
                        objectName: "top-remote-row-" + index
                        width: parent.width
                        height: 28
                        color: rowData.selected ? page.colors.list_active : "transparent"
                        TapHandler {
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onTapped: (point, button) => {
                                if (button !== Qt.RightButton) {
                                    page.model.selectRemote(rrow.rowData.address);
                                } else if (rrow.rowData.address.length > 0) {
                                    const at = rrow.mapToItem(null, point.position.x,
                                                              point.position.y);
                                    page.app.rowRightClick(page.app.rowKinds.Remote, rrow.rowData.address,
                                                           at.x, at.y);
                                }
                            }
                        }
                        RowReporter {
                            app: page.app
                            row: rrow
                            view: page
                            selected: rrow.rowData.selected
                        }
                        Text {
                            objectName: "top-remote-" + rrow.index
                            x: 4
                            width: rshare.x - 8 - x
                            anchors.verticalCenter: parent.verticalCenter
                            text: rrow.rowData.text
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.family: kespFixedFont
                            font.pixelSize: 14
                            color: page.colors.foreground
                        }
                        ShareBar {
                            id: rshare
                            objectName: "top-remote-share-" + rrow.index
                            width: 90
                            x: rcount.x - 8 - width
                            anchors.verticalCenter: parent.verticalCenter
                            share: rrow.rowData.share
                        }
                        Text {
                            id: rcount
                            objectName: "top-remote-count-" + rrow.index
                            x: rprograms.x - 8 - width
                            width: 56
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignRight
                            text: rrow.rowData.count
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: page.colors.foreground
                        }
                        Text {
                            id: rprograms
                            objectName: "top-remote-programs-" + rrow.index
                            x: rrow.width - 4 - width
                            width: 84
                            anchors.verticalCenter: parent.verticalCenter
                            text: rrow.rowData.programs
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: page.colors.muted_foreground
                        }
                    }
                }
            }
        }

        KButton {
            objectName: "overview-blocked"
            colors: page.colors
            text: "All blocked connections…"
            onClicked: page.model.showBlocked()
        }
    }
}
