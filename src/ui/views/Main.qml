// The main window's frame: the header strip, the service hints, the navigation column, the
// status message line and the body of the current page, and above them the editor dialog and
// the open row menu. Each
// page's body is its own file (OverviewPage.qml ... SettingsPage.qml), loaded with `app`, this
// window's AppModel, and the page's own adapter as `model`.
import QtQuick
import QtQuick.Layouts

Window {
    id: root

    required property QtObject app
    readonly property var colors: app.colors

    // In page order, as app.page counts them.
    readonly property var pageFiles: [
        "OverviewPage.qml", "WildcardsPage.qml", "RulesPage.qml", "BlockedPage.qml",
        "NetworkPage.qml", "ListsPage.qml", "AlertsPage.qml", "ChangeLogPage.qml",
        "SystemPage.qml", "SettingsPage.qml"
    ]
    readonly property int settingsPage: 9

    visible: false
    color: colors.background

    // The tables' focus: where the row keys are read while no input has the focus.
    Item {
        id: mainView
        objectName: "main-view"
        focus: true
        onActiveFocusChanged: if (activeFocus) root.app.mainFocused()
        Connections {
            target: root.app
            function onFocusChanged() {
                if (root.app.focusTarget === -1 && !mainView.activeFocus)
                    mainView.forceActiveFocus();
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Header {
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            app: root.app
            colors: root.colors
            viewportWidth: root.width
        }

        // One row per service hint.
        ColumnLayout {
            objectName: "service-hints"
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 0
            Repeater {
                model: root.app.header.hints
                HintRow {
                    required property var modelData
                    Layout.fillWidth: true
                    colors: root.colors
                    hint: modelData
                    header: root.app.header
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            spacing: 0

            Rectangle {
                objectName: "nav"
                Layout.fillHeight: true
                Layout.preferredWidth: 172
                color: "#1B2838"

                Rectangle {
                    anchors.top: parent.top
                    width: parent.width
                    height: 1
                    color: "#2B3D52"
                }

                Flickable {
                    anchors.fill: parent
                    anchors.topMargin: 1
                    contentWidth: width
                    contentHeight: Math.max(height, entries.implicitHeight)
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    ColumnLayout {
                        id: entries
                        width: parent.width
                        height: parent.height
                        spacing: 0

                        Repeater {
                            model: root.settingsPage
                            NavEntry {
                                required property int index
                                Layout.fillWidth: true
                                label: root.app.navLabels[index]
                                icon: root.app.navIcons[index]
                                badge: root.app.navBadges[index]
                                colors: root.colors
                                current: root.app.page === index
                                onClicked: root.app.navClick(index)
                            }
                        }
                        // Keeps Settings at the bottom, apart from the rest.
                        Item {
                            Layout.fillHeight: true
                            Layout.minimumHeight: 8
                        }
                        NavEntry {
                            Layout.fillWidth: true
                            label: root.app.navLabels[root.settingsPage]
                            icon: root.app.navIcons[root.settingsPage]
                            badge: root.app.navBadges[root.settingsPage]
                            colors: root.colors
                            current: root.app.page === root.settingsPage
                            onClicked: root.app.navClick(root.settingsPage)
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 0
                Layout.minimumHeight: 0
                Layout.margins: 12
                spacing: 8

                Rectangle {
                    id: notice
                    objectName: "notice"
                    readonly property string text: root.app.statusMessage
                    readonly property color edge: root.app.statusMessageIsError
                                                  ? root.colors.danger : root.colors.success
                    visible: root.app.hasStatusMessage
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(noticeText.implicitHeight, dismiss.implicitHeight) + 16
                    color: root.app.statusMessageIsError ? root.colors.danger_tint
                                                         : root.colors.success_tint
                    Rectangle {
                        width: 4
                        height: parent.height
                        color: notice.edge
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 12
                        spacing: 8
                        Text {
                            id: noticeText
                            Layout.fillWidth: true
                            text: notice.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: root.colors.foreground
                            font.pixelSize: 14
                        }
                        KButton {
                            id: dismiss
                            objectName: "notice-close"
                            colors: root.colors
                            size: "xsmall"
                            text: "Dismiss"
                            onClicked: root.app.dismissMessage()
                        }
                    }
                }

                Loader {
                    id: body
                    objectName: "page-body"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0

                    function show() {
                        setSource(root.pageFiles[root.app.page],
                                  {app: root.app, model: root.app.pageModel(root.app.page)});
                    }

                    Component.onCompleted: show()
                    Connections {
                        target: root.app
                        function onPageChanged() { body.show(); }
                    }
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.app.editor.open
        sourceComponent: EditorDialog {
            app: root.app
            viewportWidth: root.width
            viewportHeight: root.height
        }
    }

    // The menu of a row: above everything, closed by Escape, by a press outside it or by its
    // chosen entry; a submenu opens beside its entry when that is hovered or clicked.
    Item {
        id: rowMenu
        objectName: "row-menu-layer"
        anchors.fill: parent
        visible: root.app.rowMenuOpen
        readonly property var entries: visible ? root.app.rowMenuEntries : []
        property int openSub: -1
        property real subY: 0

        function clamp(v, low, high) { return Math.max(low, Math.min(v, high)); }
        function choose(entry, sub) {
            // Choosing closes the menu and takes these entries away: keep what the choice needs.
            const app = root.app;
            rowMenu.openSub = -1;
            app.rowMenuChoose(entry, sub);
        }

        Keys.onEscapePressed: root.app.closeRowMenu()
        onVisibleChanged: {
            openSub = -1;
            if (visible) forceActiveFocus();
        }
        Connections {
            target: root.app
            function onRowMenuChanged() {
                rowMenu.openSub = -1;
                if (rowMenu.visible) rowMenu.forceActiveFocus();
            }
        }

        // A right click outside goes on to the row below, whose menu replaces this one.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: (mouse) => {
                root.app.closeRowMenu();
                mouse.accepted = mouse.button !== Qt.RightButton;
            }
        }

        MenuBox {
            id: box
            objectName: "row-menu"
            readonly property int anchorCorner: root.app.rowMenuAnchor
            x: rowMenu.clamp(anchorCorner === 1 || anchorCorner === 3
                             ? root.app.rowMenuX - width : root.app.rowMenuX,
                             0, Math.max(0, root.width - width))
            y: rowMenu.clamp(anchorCorner >= 2 ? root.app.rowMenuY - height : root.app.rowMenuY,
                             0, Math.max(0, root.height - height))
            entries: rowMenu.entries
            prefix: "row-menu-entry-"
            onHovered: (index, entryY) => {
                const entry = rowMenu.entries[index];
                if (entry.kind === "submenu" && entry.enabled) {
                    rowMenu.openSub = index;
                    rowMenu.subY = entryY;
                } else {
                    rowMenu.openSub = -1;
                }
            }
            onChosen: (index) => {
                const entry = rowMenu.entries[index];
                if (entry.kind === "submenu") {
                    if (entry.enabled) rowMenu.openSub = index;
                    return;
                }
                rowMenu.choose(index, -1);
            }
        }

        MenuBox {
            id: subBox
            objectName: "row-menu-sub"
            visible: rowMenu.openSub >= 0
            x: box.x + box.width + width <= root.width ? box.x + box.width - 2
                                                       : Math.max(0, box.x - width + 2)
            y: rowMenu.clamp(box.y + rowMenu.subY - 4, 0, Math.max(0, root.height - height))
            entries: rowMenu.openSub >= 0 && rowMenu.openSub < rowMenu.entries.length
                     ? (rowMenu.entries[rowMenu.openSub].items || []) : []
            prefix: "row-menu-sub-" + rowMenu.openSub + "-"
            onChosen: (index) => rowMenu.choose(rowMenu.openSub, index)
        }
    }

    component MenuBox: Rectangle {
        id: menuBox
        property var entries: []
        property string prefix: ""
        signal hovered(int index, real entryY)
        signal chosen(int index)

        width: 240
        height: lines.implicitHeight + 8
        color: root.colors.background
        border.width: 1
        border.color: root.colors.border
        radius: 2

        // Presses inside the menu do not close it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
        Column {
            id: lines
            x: 4
            y: 4
            width: parent.width - 8
            Repeater {
                model: menuBox.entries
                delegate: Rectangle {
                    id: line
                    required property var modelData
                    required property int index
                    readonly property bool separator: modelData.kind === "separator"
                    readonly property bool enabled_: modelData.enabled
                    readonly property string text: modelData.label
                    objectName: menuBox.prefix + index
                    enabled: enabled_
                    width: lines.width
                    height: separator ? 9 : 26
                    radius: 2
                    color: !separator && enabled_ && hover.hovered ? root.colors.muted
                                                                   : "transparent"
                    Rectangle {
                        visible: line.separator
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: root.colors.border
                    }
                    Text {
                        visible: !line.separator
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 28
                        text: line.modelData.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: line.enabled_ ? root.colors.foreground
                                             : root.colors.muted_foreground
                        font.pixelSize: 13
                    }
                    Text {
                        visible: line.modelData.kind === "submenu"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u25B8"
                        color: line.enabled_ ? root.colors.foreground
                                             : root.colors.muted_foreground
                        font.pixelSize: 13
                    }
                    HoverHandler {
                        id: hover
                        enabled: !line.separator
                        onHoveredChanged: if (hovered) menuBox.hovered(line.index, line.y)
                    }
                    TapHandler {
                        enabled: !line.separator && line.enabled_
                        onTapped: menuBox.chosen(line.index)
                    }
                }
            }
        }
    }
}
