// The main window's frame: the navigation column and the body of the current page. Each page's
// body is its own file (OverviewPage.qml ... SettingsPage.qml), loaded with `app`, this window's
// AppModel, and the page's own adapter as `model`.
import QtQuick
import QtQuick.Layouts

Window {
    id: root

    required property QtObject app

    // In page order, as app.page counts them.
    readonly property var pageFiles: [
        "OverviewPage.qml", "WildcardsPage.qml", "RulesPage.qml", "BlockedPage.qml",
        "NetworkPage.qml", "ListsPage.qml", "AlertsPage.qml", "ChangeLogPage.qml",
        "SystemPage.qml", "SettingsPage.qml"
    ]
    readonly property int settingsPage: 9

    visible: false
    color: Theme.background

    RowLayout {
        anchors.fill: parent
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
                        current: root.app.page === root.settingsPage
                        onClicked: root.app.navClick(root.settingsPage)
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: body
                objectName: "page-body"
                anchors.fill: parent
                anchors.margins: 12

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
