// The main window's frame: the header strip, the navigation column, the body of the current page
// with the status message line and the service hints below it, and above them the editor dialog and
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

    // Any other control that takes the keyboard focus says so, or the next redraw would give it
    // back to the tables; the tables and the inputs tell it themselves.
    onActiveFocusItemChanged: {
        if (activeFocusItem && activeFocusItem.reportsFocus !== true)
            root.app.focusedElsewhere();
    }

    // The tables' focus: where the row keys are read while no input has the focus. It lies over
    // the current page's table (the page's `keysView`), so that Tab reaches it where the table is
    // read and the table shows the focus mark; a page without a table leaves it here.
    Item {
        id: home
        Item {
            id: mainView
            objectName: "main-view"
            anchors.fill: parent
            focus: true
            activeFocusOnTab: true
            readonly property bool reportsFocus: true
            onActiveFocusChanged: if (activeFocus) root.app.mainFocused()
            // The selected row opens, as a double click would.
            Keys.onReturnPressed: root.app.openSelectedRow()
            Keys.onEnterPressed: root.app.openSelectedRow()
            Connections {
                target: root.app
                function onFocusChanged() {
                    if (root.app.focusTarget === -1 && !mainView.activeFocus)
                        mainView.forceActiveFocus();
                }
            }
            FocusMark {
                shown: mainView.activeFocus && mainView.parent !== home
                outset: 0
                radius: 0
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

                Loader {
                    id: body
                    objectName: "page-body"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0

                    function show() {
                        // Out of the page that goes, into the table of the one that comes.
                        const focused = mainView.activeFocus;
                        mainView.parent = home;
                        setSource(root.pageFiles[root.app.page],
                                  {app: root.app, model: root.app.pageModel(root.app.page)});
                        place(focused);
                    }
                    function place(focused) {
                        mainView.parent = item && item.keysView ? item.keysView : home;
                        if (focused)
                            mainView.forceActiveFocus();
                    }

                    Component.onCompleted: show()
                    Connections {
                        target: root.app
                        function onPageChanged() { body.show(); }
                    }
                    // A page whose table changes (the blocked page's notifications come and go).
                    Connections {
                        target: body.item
                        ignoreUnknownSignals: true
                        function onKeysViewChanged() { body.place(mainView.activeFocus); }
                    }
                }

                // The status line and the service hints stand below the page: what they show
                // takes height from the page's bottom, and what lies under the pointer at the
                // top of the page and in the navigation stays where it is.
                Rectangle {
                    id: notice
                    objectName: "notice"
                    readonly property string text: root.app.statusMessage
                    readonly property string tone: root.app.statusMessageIsError ? "danger"
                                                 : root.app.statusMessageIsWarning ? "warning"
                                                 : "success"
                    readonly property color edge: root.colors[tone]
                    visible: root.app.hasStatusMessage
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(noticeText.implicitHeight, dismiss.implicitHeight) + 16
                    color: root.colors[tone + "_tint"]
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

                // One row per service hint, below the page like the status line, so that
                // neither moves the navigation or the page while it comes and goes.
                ColumnLayout {
                    objectName: "service-hints"
                    visible: hintRows.count > 0
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    spacing: 0
                    Repeater {
                        id: hintRows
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
}
