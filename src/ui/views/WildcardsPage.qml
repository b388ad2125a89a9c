// The Wildcards page's body: the header with "New wildcard" and the list of wildcard rules in the
// service's order, each with its badges, its pattern and the Edit, Enable/Disable and Delete
// buttons.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: list

    objectName: "wildcards-page"
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.fillWidth: true
            text: "Wildcard rules"
            textFormat: Text.PlainText
            color: page.colors.foreground
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        KButton {
            objectName: "wildcard-new"
            colors: page.colors
            kind: "primary"
            text: "New wildcard"
            enabled: page.model.editEnabled
            onClicked: page.model.newWildcard()
        }
    }

    ListView {
        id: list
        objectName: "wildcard-list"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.model.rows

        Text {
            objectName: "wildcard-empty"
            visible: list.count === 0
            x: 12
            y: 8
            width: list.width - 24
            wrapMode: Text.Wrap
            text: "No wildcard rules yet. Create one to allow all matching programs, e.g. your build output."
            textFormat: Text.PlainText
            color: page.colors.muted_foreground
            font.pixelSize: 13
        }

        delegate: Rectangle {
            id: row
            required property var rowData
            required property int index
            objectName: "wildcard-row-" + index
            readonly property bool tableRow: true
            width: ListView.view.width
            height: Math.max(column.implicitHeight, 28) + 16
            color: rowData.selected ? page.colors.list_active
                 : hover.hovered ? page.colors.list_hover : "transparent"

            HoverHandler { id: hover }
            TapHandler {
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onTapped: (point, button) => {
                    if (button === Qt.RightButton)
                        page.app.rowRightClick(page.app.rowKinds.Wildcard, row.rowData.id,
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

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 12

                ColumnLayout {
                    id: column
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: 0
                    spacing: 2

                    // The name, then the badges; in a short row the badges move below the name
                    // rather than squeeze it or run into the buttons.
                    Flow {
                        id: nameLine
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 8
                        Text {
                            id: name
                            objectName: "wildcard-name-" + row.index
                            width: Math.min(Math.ceil(natural.advanceWidth) + 1, nameLine.width)
                            height: Math.max(implicitHeight, words.height)
                            TextMetrics {
                                id: natural
                                font: name.font
                                text: name.text
                            }
                            verticalAlignment: Text.AlignVCenter
                            text: row.rowData.name
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            maximumLineCount: 2
                            color: page.colors.foreground
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        Badge {
                            id: words
                            objectName: "wildcard-words-" + row.index
                            text: row.rowData.words
                            ink: page.colors.foreground
                            color: page.colors.muted
                        }
                        Badge {
                            id: priority
                            objectName: "wildcard-priority-" + row.index
                            text: row.rowData.priority
                            ink: page.colors.foreground
                            color: page.colors.muted
                        }
                        Badge {
                            id: derived
                            objectName: "wildcard-derived-" + row.index
                            text: row.rowData.derived
                            ink: page.colors.foreground
                            color: page.colors.muted
                        }
                        Badge {
                            id: broad
                            objectName: "wildcard-broad-" + row.index
                            visible: row.rowData.broad
                            text: "broad"
                            ink: page.colors.black
                            color: page.colors.warning
                        }
                        Badge {
                            id: off
                            objectName: "wildcard-disabled-" + row.index
                            visible: row.rowData.disabled
                            text: "disabled"
                            ink: page.colors.white
                            color: page.colors.danger
                        }
                    }
                    PathLabel {
                        objectName: "wildcard-pattern-" + row.index
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: row.rowData.pattern
                        color: page.colors.muted_foreground
                        font.pixelSize: 13
                    }
                }
                KButton {
                    objectName: "wildcard-edit-" + row.index
                    colors: page.colors
                    text: "Edit"
                    enabled: page.model.editEnabled
                    onClicked: page.model.edit(row.rowData.id)
                }
                KButton {
                    objectName: "wildcard-toggle-" + row.index
                    colors: page.colors
                    text: row.rowData.toggleLabel
                    enabled: page.model.enabled
                    onClicked: page.model.toggle(row.rowData.id)
                }
                KButton {
                    objectName: "wildcard-delete-" + row.index
                    colors: page.colors
                    kind: "danger"
                    text: row.rowData.deleteLabel
                    enabled: page.model.enabled
                    onClicked: page.model.remove(row.rowData.id)
                }
            }
            RowSeparator { tone: page.colors.border }
        }
    }
}
