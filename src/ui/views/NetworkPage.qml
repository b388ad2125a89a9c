// The Network page's body: recording on and off and the two-click clear, the notice, the live
// traffic panel, and side by side the programs of a period and the connection log with its
// program filter, "Internet only" and text filter. The log keeps all its columns beside the
// programs, whose current rate goes under the name when their box has no room for its column;
// in a narrower window the tables stand one above the other, each the whole width, and a short
// window scrolls the page. A table still narrower than its columns scrolls sideways.
import QtQuick
import QtQuick.Controls
import Kesp.Items

Flickable {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    readonly property var header: model.header
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: programList.visible ? programList : logList

    objectName: "network-page"

    // A window too short for the panel and readable tables scrolls the page: the tables keep a
    // height for some rows (and stack, in a narrow window, each with its own).
    readonly property int tablesMinHeight: 300
    readonly property bool stacked: width < programsNarrowWidth + 2 + 12 + logMinWidth + 2
    contentWidth: width
    contentHeight: Math.max(height, top.height + 12
                            + (stacked ? 2 * tablesMinHeight + 12 : tablesMinHeight))
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    ScrollBar.vertical: ScrollBar {
        objectName: "network-page-bar"
        policy: page.contentHeight > page.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    // The widths the tables' columns need, margins included (the boxes' borders not): the
    // programs with the column of their current rate and without it.
    readonly property int programsMinWidth: 16 + 140 + 72 * 2 + 84 + 24
    readonly property int programsNarrowWidth: 16 + 140 + 72 * 2 + 16
    readonly property int logMinWidth: 16 + 70 + 150 + 28 + 80 + 72 * 3 + 40 + 7 * 8
    // The live chart gives up height first in a short window.
    readonly property int chartHeight: Math.max(90, Math.min(170, height - 440))
    // Room for the page's scroll bar while it shows.
    readonly property int inner: width - (contentHeight > height + 0.5 ? 12 : 0)

    component Cell: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        font.pixelSize: 14
        color: page.colors.foreground
    }
    component Hint: Cell {
        font.pixelSize: 12
        color: page.colors.muted_foreground
    }
    component Legend: Row {
        property color swatch
        property alias text: legendText.text
        spacing: 4
        Rectangle {
            width: 10
            height: 10
            anchors.verticalCenter: parent.verticalCenter
            color: parent.swatch
        }
        Text {
            id: legendText
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: page.colors.foreground
        }
    }

    Connections {
        target: page.model
        function onScrollRequested() {
            const view = page.model.scrollList === 0 ? programList : logList;
            view.positionViewAtIndex(page.model.scrollIndex, ListView.Contain);
        }
    }

    Column {
        id: top
        width: page.inner
        spacing: 12

        Row {
            id: titleRow
            width: parent.width
            height: 32
            spacing: 8
            Text {
                width: titleRow.width - monitor.width - clear.width - 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Network"
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                color: page.colors.foreground
            }
            KSwitch {
                id: monitor
                objectName: "net-monitor"
                anchors.verticalCenter: parent.verticalCenter
                colors: page.colors
                text: "Record traffic"
                tip: "Record traffic per program and the connection log"
                checked: page.header.monitorOn
                enabled: page.header.monitorEnabled
                onToggled: on => page.model.setMonitor(on)
            }
            KButton {
                id: clear
                objectName: "net-clear"
                anchors.verticalCenter: parent.verticalCenter
                colors: page.colors
                tip: "Delete the traffic statistics and the connection log (click twice)"
                text: page.header.clearArmed ? "Confirm clear" : "Clear history…"
                kind: page.header.clearArmed ? "danger" : "default"
                enabled: page.header.clearEnabled
                onClicked: page.model.clearHistory()
            }
        }

        Rectangle {
            objectName: "net-notice"
            visible: page.header.notice.length > 0
            width: parent.width
            height: noticeText.implicitHeight + 16
            color: page.colors.warning_tint
            Text {
                id: noticeText
                objectName: "net-notice-text"
                x: 8
                y: 8
                width: parent.width - 16
                text: page.header.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: page.colors.foreground
            }
        }

        Rectangle {
            objectName: "net-live-panel"
            width: parent.width
            height: livePanel.implicitHeight + 24
            color: page.colors.sidebar
            border.width: 1
            border.color: page.colors.border
            Column {
                id: livePanel
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                // The span buttons go below the legend where they would cover it.
                Item {
                    id: liveHead
                    readonly property bool fits: legend.width + 12 + spans.width <= width
                    width: parent.width
                    height: fits ? 28 : 60
                    Row {
                        id: legend
                        y: (28 - height) / 2
                        spacing: 12
                        Text {
                            text: "Live traffic"
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: page.colors.foreground
                        }
                        Legend {
                            objectName: "net-legend-download"
                            swatch: "#298ee0"
                            text: "Download " + page.model.downloadRate
                        }
                        Legend {
                            objectName: "net-legend-upload"
                            swatch: "#ee862b"
                            text: "Upload " + page.model.uploadRate
                        }
                    }
                    Row {
                        id: spans
                        x: liveHead.fits ? liveHead.width - width : 0
                        y: liveHead.fits ? 0 : 32
                        spacing: 4
                        Repeater {
                            model: ["5 minutes", "1 hour"]
                            KButton {
                                required property string modelData
                                required property int index
                                objectName: "net-span-" + index
                                colors: page.colors
                                text: modelData
                                kind: page.model.span === index ? "primary" : "default"
                                onClicked: page.model.setSpan(index)
                            }
                        }
                    }
                }
                Item {
                    width: parent.width
                    height: page.chartHeight
                    Text {
                        objectName: "net-live-waiting"
                        visible: page.model.waiting
                        text: "Waiting for data…"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: page.colors.muted_foreground
                    }
                    LiveChart {
                        objectName: "net-live"
                        visible: !page.model.waiting
                        anchors.fill: parent
                        source: page.model
                        ink: page.colors.muted_foreground
                        grid: page.colors.border
                        ground: page.colors.background
                    }
                }
            }
        }
    }

    Item {
        id: tables
        y: top.height + 12
        height: page.contentHeight - y
        width: page.inner

        // ---- the programs of the period ----
        Rectangle {
            id: programsBox
            objectName: "net-programs-box"
            // Beside the log 470 px or 40 % of the width, as long as the log keeps 120 px more
            // than its columns need for its hosts; else the least for the programs' columns.
            // Stacked in a narrow window, each table the whole width.
            readonly property bool rateColumn: width >= page.programsMinWidth + 2
            width: page.stacked ? tables.width
                 : Math.max(page.programsNarrowWidth + 2,
                            Math.min(Math.max(470, Math.round((tables.width - 12) * 0.4)),
                                     tables.width - 12 - page.logMinWidth - 120 - 2))
            height: page.stacked ? page.tablesMinHeight : parent.height
            color: "transparent"
            border.width: 1
            border.color: page.colors.border

            Rectangle {
                id: programsHead
                x: 1
                y: 1
                width: parent.width - 2
                height: programsFlow.implicitHeight + 16
                color: page.colors.sidebar
                Flow {
                    id: programsFlow
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 8
                    Text {
                        height: 28
                        verticalAlignment: Text.AlignVCenter
                        text: "Programs"
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: page.colors.foreground
                    }
                    Text {
                        objectName: "net-totals"
                        visible: page.model.statsLoaded
                        height: 28
                        verticalAlignment: Text.AlignVCenter
                        text: page.model.totals
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: page.colors.muted_foreground
                    }
                    // A line of its own, wrapping in a narrow box.
                    Flow {
                        width: programsFlow.width
                        spacing: 4
                        Repeater {
                            model: ["1 hour", "24 hours", "7 days", "30 days"]
                            KButton {
                                required property string modelData
                                required property int index
                                objectName: "net-period-" + index
                                colors: page.colors
                                text: modelData
                                kind: page.model.period === index ? "primary" : "default"
                                onClicked: page.model.setPeriod(index)
                            }
                        }
                    }
                }
            }
            Flickable {
                id: programsScroll
                objectName: "net-programs-scroll"
                anchors.top: programsHead.bottom
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 1
                x: 1
                width: parent.width - 2
                readonly property bool sideways: contentWidth > width + 0.5
                contentWidth: Math.max(width, page.programsNarrowWidth)
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.horizontal: ScrollBar {
                    id: programsBar
                    objectName: "net-programs-hbar"
                    policy: programsScroll.sideways ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                Item {
                    id: programsColumns
                    // The rate's column and the gap before it.
                    readonly property int rateWidth: programsBox.rateColumn ? 84 + 8 : 0
                    x: 8
                    width: parent.width - 16
                    height: 24
                    SortHeader {
                        app: page.app; table: "network_programs"; key: "program"
                        width: parent.width - 72 * 2 - 16 - programsColumns.rateWidth
                        height: parent.height
                    }
                    SortHeader {
                        app: page.app; table: "network_programs"; key: "download"
                        x: parent.width - programsColumns.rateWidth - 72 * 2 - 8; width: 72
                        height: parent.height
                    }
                    SortHeader {
                        app: page.app; table: "network_programs"; key: "upload"
                        x: parent.width - programsColumns.rateWidth - 72; width: 72
                        height: parent.height
                    }
                    Text {
                        objectName: "net-programs-now"
                        visible: programsBox.rateColumn
                        x: parent.width - 84
                        width: 84
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignRight
                        text: "Now"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: page.colors.muted_foreground
                    }
                }
                Rectangle {
                    anchors.top: programsColumns.bottom
                    width: parent.width
                    height: 1
                    color: page.colors.border
                }
                Text {
                    objectName: "net-programs-empty"
                    visible: !page.model.statsLoaded || page.model.programCount === 0
                    anchors.top: programsColumns.bottom
                    anchors.topMargin: 9
                    x: 8
                    text: page.model.statsLoaded ? "No traffic recorded in this period." : "Loading…"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: page.colors.muted_foreground
                }
                ListView {
                    id: programList
                    objectName: "net-programs"
                    visible: page.model.programCount > 0
                    anchors.top: programsColumns.bottom
                    anchors.topMargin: 1
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: programsScroll.sideways ? programsBar.height : 0
                    width: parent.width
                    clip: true
                    cacheBuffer: 0
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.model.programs
                    // At the box's edge, wherever the table is scrolled sideways.
                    ScrollBar.vertical: ScrollBar {
                        parent: programsBox
                        x: programsBox.width - width - 1
                        y: programsScroll.y + programList.y
                        height: programList.height
                    }
                    delegate: Rectangle {
                        id: prow
                        required property var rowData
                        required property int index
                        readonly property bool hasProgram: rowData.path.length > 0
                        objectName: "net-program-row-" + index
                        width: ListView.view.width
                        height: 42
                        color: rowData.filtered || rowData.selected ? page.colors.list_active
                                                                    : "transparent"
                        TapHandler {
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onTapped: (point, button) => {
                                if (button !== Qt.RightButton) {
                                    page.model.programClicked(prow.rowData.key, prow.rowData.label);
                                } else if (prow.hasProgram) {
                                    // Program rows are keyed by their path; one without has no menu.
                                    const at = prow.mapToItem(null, point.position.x, point.position.y);
                                    page.app.rowRightClick(page.app.rowKinds.Program, prow.rowData.path,
                                                           at.x, at.y);
                                }
                            }
                        }
                        RowReporter {
                            app: page.app
                            row: prow
                            view: programList
                            selected: prow.rowData.selected
                        }
                        ProgramHover {
                            id: pcell
                            objectName: prow.hasProgram ? "net-program-" + prow.index : ""
                            x: 8
                            width: (newBadge.visible ? newBadge.x : down.x) - 8 - x
                            height: parent.height
                            path: prow.rowData.path
                            title: prow.rowData.label
                            readonly property string text: prow.rowData.label
                            Item {
                                width: pcell.width
                                height: pcell.height
                                ProgramIcon {
                                    visible: prow.hasProgram
                                    anchors.verticalCenter: parent.verticalCenter
                                    path: prow.rowData.path
                                    name: prow.rowData.label
                                    size: 20
                                }
                                // Cut, the name keeps its start and its extension (the whole
                                // path is in its card).
                                PathLabel {
                                    objectName: "net-program-label-" + prow.index
                                    x: prow.hasProgram ? 28 : 0
                                    width: parent.width - x
                                    anchors.verticalCenter: parent.verticalCenter
                                    // Above the rate, when that goes under it.
                                    anchors.verticalCenterOffset: rate.under ? -8 : 0
                                    text: prow.rowData.label
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: page.colors.foreground
                                }
                            }
                        }
                        Badge {
                            id: newBadge
                            objectName: "net-program-new-" + prow.index
                            visible: prow.rowData.isNew
                            x: down.x - 8 - width
                            anchors.verticalCenter: parent.verticalCenter
                            text: "new"
                            ink: page.colors.white
                            color: page.colors.success
                        }
                        Cell {
                            id: down
                            objectName: "net-program-down-" + prow.index
                            x: up.x - 8 - width
                            width: 72
                            horizontalAlignment: Text.AlignRight
                            text: prow.rowData.download
                        }
                        Cell {
                            id: up
                            objectName: "net-program-up-" + prow.index
                            x: prow.width - 8 - programsColumns.rateWidth - width
                            width: 72
                            horizontalAlignment: Text.AlignRight
                            text: prow.rowData.upload
                        }
                        // Its column, or under the name in a narrow box.
                        Hint {
                            id: rate
                            readonly property bool under: !programsBox.rateColumn
                                                          && prow.rowData.rate.length > 0
                            objectName: "net-program-rate-" + prow.index
                            visible: programsBox.rateColumn || under
                            readonly property int indent: 8 + (prow.hasProgram ? 28 : 0)
                            x: under ? indent : prow.width - 8 - 84
                            width: under ? down.x - 8 - indent : 84
                            anchors.verticalCenterOffset: under ? 9 : 0
                            horizontalAlignment: under ? Text.AlignLeft : Text.AlignRight
                            text: under ? "Now " + prow.rowData.rate : prow.rowData.rate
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
        }

        // ---- the connection log ----
        Rectangle {
            id: logBox
            objectName: "net-log-box"
            x: page.stacked ? 0 : programsBox.width + 12
            y: page.stacked ? programsBox.height + 12 : 0
            width: Math.max(0, tables.width - x)
            height: parent.height - y
            color: "transparent"
            border.width: 1
            border.color: page.colors.border
            clip: true

            Rectangle {
                id: logHead
                x: 1
                y: 1
                width: parent.width - 2
                height: logFlow.implicitHeight + 16
                color: page.colors.sidebar
                Flow {
                    id: logFlow
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 8
                    Text {
                        objectName: "net-log-title"
                        height: 28
                        verticalAlignment: Text.AlignVCenter
                        text: page.model.logTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: page.colors.foreground
                    }
                    Row {
                        visible: page.model.programFilter.length > 0
                        height: 28
                        spacing: 4
                        Badge {
                            objectName: "net-program-filter"
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.model.programFilter
                            ink: page.colors.foreground
                            color: page.colors.list_active
                        }
                        KButton {
                            objectName: "net-program-clear"
                            anchors.verticalCenter: parent.verticalCenter
                            colors: page.colors
                            size: "xsmall"
                            kind: "ghost"
                            text: "All programs"
                            onClicked: page.model.clearProgram()
                        }
                    }
                    KSwitch {
                        objectName: "net-internet"
                        height: 28
                        colors: page.colors
                        text: "Internet only"
                        checked: page.model.internetOnly
                        onToggled: on => page.model.setInternetOnly(on)
                    }
                    KTextField {
                        objectName: "net-filter"
                        width: Math.min(240, logFlow.width)
                        app: page.app
                        inputIndex: 13
                    }
                }
            }
            Flickable {
                id: logScroll
                objectName: "net-log-scroll"
                readonly property bool sideways: contentWidth > width + 0.5
                anchors.top: logHead.bottom
                anchors.bottom: footer.visible ? footer.top : parent.bottom
                anchors.bottomMargin: 1
                x: 1
                width: parent.width - 2
                // Scrolled anyway, the log gives the host 120 px more than its least.
                contentWidth: width >= page.logMinWidth ? width : page.logMinWidth + 120
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.horizontal: ScrollBar {
                    id: logBar
                    objectName: "net-log-hbar"
                    policy: logScroll.sideways ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                Item {
                    id: logColumns
                    x: 8
                    width: parent.width - 16
                    height: 24
                    // The program and the remote end share what the fixed columns leave, the
                    // program no less than 150 px.
                    readonly property real spare: Math.max(80, width - 70 - 150 - 28 - 72 * 3 - 40 - 56)
                    readonly property real programWidth: 150 + Math.max(0, (spare - 150) / 2)
                    readonly property real flexible: spare + 150 - programWidth
                    Row {
                        anchors.fill: parent
                        spacing: 8
                        SortHeader { app: page.app; table: "network_connections"; key: "last"; width: 70; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "program"; width: logColumns.programWidth; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "direction"; width: 28; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "remote"; width: logColumns.flexible; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "port"; width: 72; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "download"; width: 72; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "upload"; width: 72; height: parent.height }
                        SortHeader { app: page.app; table: "network_connections"; key: "connections"; width: 40; height: parent.height }
                    }
                }
                Rectangle {
                    anchors.top: logColumns.bottom
                    width: parent.width
                    height: 1
                    color: page.colors.border
                }
                Text {
                    objectName: "net-log-empty"
                    visible: !page.model.connectionsLoaded || page.model.connectionCount === 0
                    anchors.top: logColumns.bottom
                    anchors.topMargin: 9
                    x: 8
                    text: page.model.connectionsLoaded ? page.model.logEmpty : "Loading…"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: page.colors.muted_foreground
                }
                ListView {
                    id: logList
                    objectName: "net-log"
                    visible: page.model.connectionCount > 0
                    anchors.top: logColumns.bottom
                    anchors.topMargin: 1
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: logScroll.sideways ? logBar.height : 0
                    width: parent.width
                    clip: true
                    cacheBuffer: 0
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.model.connections
                    // At the box's edge, wherever the table is scrolled sideways.
                    ScrollBar.vertical: ScrollBar {
                        parent: logBox
                        x: logBox.width - width - 1
                        y: logScroll.y + logList.y
                        height: logList.height
                    }
                    delegate: Rectangle {
                        id: lrow
                        required property var rowData
                        required property int index
                        objectName: "net-log-row-" + index
                        width: ListView.view.width
                        height: 28
                        color: rowData.selected ? page.colors.list_active : "transparent"
                        TapHandler {
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onTapped: (point, button) => {
                                if (button === Qt.RightButton) {
                                    const at = lrow.mapToItem(null, point.position.x, point.position.y);
                                    page.app.rowRightClick(page.app.rowKinds.Connection, lrow.rowData.rowKey,
                                                           at.x, at.y);
                                } else {
                                    page.model.selectConnection(lrow.rowData.rowKey);
                                }
                            }
                        }
                        RowReporter {
                            app: page.app
                            row: lrow
                            view: logList
                            selected: lrow.rowData.selected
                        }
                        Row {
                            x: 8
                            width: parent.width - 16
                            height: parent.height
                            spacing: 8
                            Hint { objectName: "net-log-last-" + lrow.index; width: 70; text: lrow.rowData.last }
                            ProgramHover {
                                objectName: "net-log-card-" + lrow.index
                                width: logColumns.programWidth
                                height: parent.height
                                path: lrow.rowData.path
                                title: lrow.rowData.label
                                Item {
                                    width: 16
                                    height: 16
                                    anchors.verticalCenter: parent.verticalCenter
                                    ProgramIcon {
                                        visible: lrow.rowData.path.length > 0
                                        path: lrow.rowData.path
                                        name: lrow.rowData.label
                                        size: 16
                                    }
                                }
                                PathLabel {
                                    objectName: "net-log-program-" + lrow.index
                                    x: 20
                                    width: logColumns.programWidth - 20
                                    height: parent.height
                                    text: lrow.rowData.label
                                    font.pixelSize: 14
                                    color: page.colors.foreground
                                }
                            }
                            Hint { objectName: "net-log-dir-" + lrow.index; width: 28; text: lrow.rowData.direction }
                            Item {
                                width: logColumns.flexible
                                height: parent.height
                                clip: true
                                Cell {
                                    id: host
                                    objectName: "net-log-host-" + lrow.index
                                    visible: lrow.rowData.host.length > 0
                                    width: Math.min(implicitWidth, parent.width)
                                    text: lrow.rowData.host
                                }
                                Cell {
                                    objectName: "net-log-address-" + lrow.index
                                    x: host.visible ? host.width + 4 : 0
                                    width: Math.max(0, parent.width - x)
                                    text: lrow.rowData.destination
                                    font.italic: lrow.rowData.other
                                    font.pixelSize: host.visible ? 12 : 14
                                    color: host.visible || lrow.rowData.other ? page.colors.muted_foreground
                                                                              : page.colors.foreground
                                }
                            }
                            Hint { objectName: "net-log-port-" + lrow.index; width: 72; text: lrow.rowData.port }
                            Cell { objectName: "net-log-down-" + lrow.index; width: 72; horizontalAlignment: Text.AlignRight; text: lrow.rowData.download }
                            Cell { objectName: "net-log-up-" + lrow.index; width: 72; horizontalAlignment: Text.AlignRight; text: lrow.rowData.upload }
                            Hint { objectName: "net-log-conn-" + lrow.index; width: 40; horizontalAlignment: Text.AlignRight; text: lrow.rowData.connections }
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
            Text {
                id: footer
                objectName: "net-footer"
                visible: text.length > 0
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 5
                x: 9
                width: parent.width - 18
                text: page.model.footer
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: page.colors.muted_foreground
            }
        }
    }
}
