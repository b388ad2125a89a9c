// The Lists page's body: the filter lists with their switches, states and downloads, the notices,
// the malware-hash checks, the addresses lists never block and the form for an own list. The
// whole page scrolls.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Flickable {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: listRows

    objectName: "lists-page"
    clip: true
    contentWidth: width
    contentHeight: content.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function tint(tone) {
        return tone === "success" ? page.colors.success_tint
             : tone === "danger" ? page.colors.danger_tint
             : tone === "warning" ? page.colors.warning_tint : page.colors.muted;
    }

    ColumnLayout {
        id: content
        width: page.width - 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: "Filter lists"
                textFormat: Text.PlainText
                color: page.colors.foreground
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            KButton {
                objectName: "lists-update-all"
                colors: page.colors
                text: "Update all"
                tip: page.model.updateTip
                enabled: page.model.updateAllEnabled
                onClicked: page.model.updateAll()
            }
        }

        Text {
            objectName: "lists-intro"
            Layout.fillWidth: true
            text: "Public block lists, downloaded and kept current by the service. An enabled IP list blocks its addresses for every program, in and out; a hash list blocks programs whose file is known malware."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: page.colors.muted_foreground
            font.pixelSize: 14
        }

        Repeater {
            model: page.model.notices
            delegate: Rectangle {
                required property string modelData
                required property int index
                Layout.fillWidth: true
                implicitHeight: notice.implicitHeight + 8
                color: page.colors.warning_tint
                Text {
                    id: notice
                    objectName: "lists-notice-" + parent.index
                    x: 8
                    y: 4
                    width: parent.width - 16
                    text: parent.modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.colors.foreground
                    font.pixelSize: 14
                }
            }
        }

        Text {
            objectName: "lists-loading"
            visible: page.model.loading
            text: "Loading\u2026"
            textFormat: Text.PlainText
            color: page.colors.muted_foreground
            font.pixelSize: 13
        }

        Item {
            id: listRows
            Layout.fillWidth: true
            implicitHeight: listColumn.implicitHeight
            ColumnLayout {
                id: listColumn
                width: parent.width
                spacing: 0
                Repeater {
                    model: page.model.rows
                    delegate: ListRow {}
                }
            }
        }

        // The malware-hash checks, while the service has said what it found.
        ColumnLayout {
            objectName: "hash-section"
            visible: page.model.hashShown
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "hash-summary"
                Layout.topMargin: 8
                text: page.model.hashSummary
                textFormat: Text.PlainText
                color: page.colors.foreground
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "hash-none"
                visible: page.model.noMatches
                text: "No program matches a malware hash."
                textFormat: Text.PlainText
                color: page.colors.muted_foreground
                font.pixelSize: 13
            }
            Repeater {
                model: page.model.matches
                delegate: Rectangle {
                    id: match
                    required property var rowData
                    required property int index
                    objectName: "hash-row-" + index
                    readonly property bool tableRow: true
                    Layout.fillWidth: true
                    implicitHeight: matchLine.implicitHeight + 16
                    color: rowData.selected ? page.colors.list_active
                         : matchHover.hovered ? page.colors.list_hover : "transparent"
                    HoverHandler { id: matchHover }
                    TapHandler {
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onTapped: (point, button) => {
                            if (button === Qt.RightButton)
                                page.app.rowRightClick(page.app.rowKinds.Hash, match.rowData.sha,
                                                       point.scenePosition.x, point.scenePosition.y);
                            else
                                page.model.matchClicked(match.rowData.sha);
                        }
                    }
                    RowReporter {
                        app: page.app
                        row: match
                        view: page
                        selected: match.rowData.selected
                    }
                    Rectangle {
                        visible: match.rowData.selected
                        width: 3
                        height: parent.height
                        color: page.colors.list_active_border
                    }
                    RowLayout {
                        id: matchLine
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 8
                        Badge {
                            objectName: "hash-badge-" + match.index
                            text: "blocked: malware hash"
                            ink: page.colors.white
                            color: page.colors.danger
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 2
                            PathLabel {
                                objectName: "hash-path-text-" + match.index
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                text: match.rowData.path
                                color: page.colors.foreground
                                font.pixelSize: 14
                            }
                            Text {
                                objectName: "hash-detail-" + match.index
                                Layout.fillWidth: true
                                text: match.rowData.detail
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: page.colors.muted_foreground
                                font.pixelSize: 12
                            }
                        }
                        PathButtons {
                            prefix: "hash-path-" + match.index
                            path: match.rowData.path
                        }
                        KButton {
                            objectName: "hash-allow-" + match.index
                            colors: page.colors
                            kind: match.rowData.pending ? "danger" : "default"
                            text: match.rowData.allowLabel
                            enabled: page.model.enabled
                            onClicked: page.model.allowHash(match.rowData.sha)
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: page.colors.border
                    }
                }
            }
            Repeater {
                model: page.model.hashExceptions
                delegate: RowLayout {
                    id: exception
                    required property var rowData
                    required property int index
                    objectName: "hash-exception-" + index
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 8
                    Badge {
                        text: "exception"
                        ink: page.colors.foreground
                        color: page.colors.muted
                    }
                    Text {
                        objectName: "hash-exception-text-" + exception.index
                        Layout.fillWidth: true
                        text: exception.rowData.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: page.colors.foreground
                        font.pixelSize: 14
                    }
                    KButton {
                        objectName: "hash-disallow-" + exception.index
                        colors: page.colors
                        text: "Remove exception"
                        enabled: page.model.enabled
                        onClicked: page.model.disallowHash(exception.rowData.sha)
                    }
                }
            }
        }

        // The addresses lists never block.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Heading { text: "Never block (exceptions)" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                KTextField {
                    objectName: "lists-exceptions"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    app: page.app
                    inputIndex: page.model.exceptionsInput
                }
                KButton {
                    objectName: "lists-exceptions-save"
                    colors: page.colors
                    text: "Save"
                    enabled: page.model.enabled
                    onClicked: page.model.saveExceptions()
                }
            }
            Text {
                Layout.fillWidth: true
                text: "Private networks, loopback, link-local and multicast addresses are never blocked by lists."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.colors.muted_foreground
                font.pixelSize: 13
            }
        }

        // An own list.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            spacing: 4
            Heading { text: "Add an own list" }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Column {
                    width: 200
                    spacing: 2
                    FieldLabel { text: "Name" }
                    KTextField {
                        objectName: "list-name"
                        width: parent.width
                        app: page.app
                        inputIndex: page.model.nameInput
                    }
                }
                Column {
                    // What is left of the line beside the name and the buttons, at least 240.
                    width: Math.max(240, parent.width - 200 - kinds.width - addButton.width - 24)
                    spacing: 2
                    FieldLabel { text: "Address (https)" }
                    KTextField {
                        objectName: "list-address"
                        width: parent.width
                        app: page.app
                        inputIndex: page.model.addressInput
                    }
                }
                Row {
                    id: kinds
                    spacing: 4
                    topPadding: 18
                    KButton {
                        objectName: "list-kind-ip"
                        colors: page.colors
                        kind: page.model.addKind === 0 ? "primary" : "default"
                        text: "IP"
                        onClicked: page.model.setAddKind(0)
                    }
                    KButton {
                        objectName: "list-kind-hash"
                        colors: page.colors
                        kind: page.model.addKind === 1 ? "primary" : "default"
                        text: "Hash"
                        onClicked: page.model.setAddKind(1)
                    }
                }
                Item {
                    width: addButton.width
                    height: addButton.height + 18
                    KButton {
                        id: addButton
                        objectName: "list-add"
                        y: 18
                        colors: page.colors
                        kind: "primary"
                        text: "Add"
                        enabled: page.model.enabled
                        onClicked: page.model.addList()
                    }
                }
            }
        }
    }

    component Heading: Text {
        Layout.topMargin: 8
        textFormat: Text.PlainText
        color: page.colors.foreground
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: page.colors.muted_foreground
        font.pixelSize: 12
    }

    // One filter list: its switch, name, badges, status line and buttons, and the key row when
    // its provider wants a key.
    component ListRow: Rectangle {
        id: row
        required property var rowData
        required property int index
        objectName: "list-row-" + index
        readonly property bool tableRow: true
        Layout.fillWidth: true
        implicitHeight: block.implicitHeight + 16
        color: rowData.selected ? page.colors.list_active
             : rowHover.hovered ? page.colors.list_hover : "transparent"

        HoverHandler { id: rowHover }
        TapHandler {
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onTapped: (point, button) => {
                if (button === Qt.RightButton)
                    page.app.rowRightClick(page.app.rowKinds.List, row.rowData.id,
                                           point.scenePosition.x, point.scenePosition.y);
                else
                    page.model.listClicked(row.rowData.id);
            }
        }
        RowReporter {
            app: page.app
            row: row
            view: page
            selected: row.rowData.selected
        }
        Rectangle {
            visible: row.rowData.selected
            width: 3
            height: parent.height
            color: page.colors.list_active_border
        }

        ColumnLayout {
            id: block
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Switch {
                    id: toggle
                    objectName: "list-enabled-" + row.index
                    checked: row.rowData.on
                    enabled: page.model.enabled
                    focusPolicy: Qt.NoFocus
                    onToggled: {
                        page.model.switchList(row.rowData.id, row.rowData.name, checked);
                        // The service's answer decides what the switch shows.
                        checked = Qt.binding(function() { return row.rowData.on; });
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: 0
                    spacing: 2
                    // The name whole (on two lines where one is short), the badges beside it or
                    // below it, never over the buttons.
                    Flow {
                        id: nameLine
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 8
                        Text {
                            id: listName
                            objectName: "list-name-" + row.index
                            width: Math.min(Math.ceil(natural.advanceWidth) + 1, nameLine.width)
                            height: Math.max(implicitHeight, kindBadge.height)
                            verticalAlignment: Text.AlignVCenter
                            text: row.rowData.name
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            maximumLineCount: 2
                            TextMetrics {
                                id: natural
                                font: listName.font
                                text: listName.text
                            }
                            color: page.colors.foreground
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        Badge {
                            id: kindBadge
                            objectName: "list-kind-" + row.index
                            text: row.rowData.kind
                            ink: page.colors.muted_foreground
                            color: page.colors.muted
                        }
                        Badge {
                            objectName: "list-state-" + row.index
                            text: row.rowData.word
                            ink: row.rowData.tone === "muted" ? page.colors.muted_foreground
                                                              : page.colors.foreground
                            color: page.tint(row.rowData.tone)
                        }
                    }
                    Text {
                        objectName: "list-status-" + row.index
                        Layout.fillWidth: true
                        text: row.rowData.status
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: page.colors.muted_foreground
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "list-error-" + row.index
                        visible: row.rowData.error.length > 0
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: row.rowData.error
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: page.colors.danger
                        font.pixelSize: 14
                    }
                }
                KButton {
                    objectName: "list-update-" + row.index
                    colors: page.colors
                    text: "Update now"
                    tip: page.model.updateTip
                    enabled: row.rowData.canUpdate
                    onClicked: page.model.updateList(row.rowData.id)
                }
                KButton {
                    objectName: "list-remove-" + row.index
                    visible: row.rowData.removable
                    colors: page.colors
                    kind: row.rowData.confirming ? "danger" : "default"
                    text: row.rowData.removeLabel
                    enabled: page.model.enabled
                    onClicked: page.model.removeList(row.rowData.id)
                }
            }

            Flow {
                objectName: "list-key-row-" + row.index
                visible: row.rowData.needsKey
                Layout.fillWidth: true
                Layout.leftMargin: 28
                spacing: 8
                KTextField {
                    objectName: "list-key-input-" + row.index
                    width: 280
                    app: page.app
                    inputIndex: page.model.keyInput
                    // A secret: never shown.
                    echoMode: TextInput.Password
                }
                KButton {
                    objectName: "list-key-" + row.index
                    // The row menu has no key: Tab stops here in the row.
                    tabStop: true
                    colors: page.colors
                    kind: "primary"
                    text: "Save key"
                    enabled: page.model.enabled
                    onClicked: page.model.saveKey(row.rowData.id)
                }
                Text {
                    objectName: "list-key-hint-" + row.index
                    height: 28
                    verticalAlignment: Text.AlignVCenter
                    text: "free at " + page.model.keyPage
                    textFormat: Text.PlainText
                    color: page.colors.muted_foreground
                    font.pixelSize: 12
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: page.colors.border
        }
    }
}
