// One open notification on the blocked page ("note-row-N"): the program with its details card,
// the signature, Allow, Block and the More-actions menu.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: row

    required property int index
    required property string name
    required property string program
    required property string servicesText
    required property string detail
    required property string publisher
    required property bool hasPublisher
    required property bool canDecide
    required property bool selected
    required property var colors
    required property QtObject model
    readonly property string summary: kespPrograms.summary(row.program, kespPrograms.revision)
    // What the row reads, for the tests and the tree tool.
    readonly property string text: row.detail

    objectName: "note-row-" + index
    readonly property bool tableRow: true
    height: 56
    color: selected ? colors.list_active : (pointer.containsMouse ? colors.list_hover : "transparent")

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                const at = pointer.mapToItem(null, mouse.x, mouse.y);
                row.model.noteRightClicked(row.index, at.x, at.y);
            } else {
                row.model.noteClicked(row.index);
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        ProgramHover {
            objectName: "note-hover-" + row.index
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
            implicitHeight: left.implicitHeight
            path: row.program
            title: row.name

            RowLayout {
                id: left
                width: parent.width
                spacing: 8
                ProgramIcon {
                    objectName: "note-icon-" + row.index
                    path: row.program
                    name: row.name
                    size: 28
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 8
                        // Its whole width while there is room, cut before it reaches the badge
                        // (keeping its start and its extension).
                        PathLabel {
                            id: nameText
                            objectName: "note-name-" + row.index
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: Math.ceil(nameWidth.advanceWidth) + 1
                            Layout.maximumWidth: Math.ceil(nameWidth.advanceWidth) + 1
                            text: row.name
                            color: row.colors.foreground
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            TextMetrics {
                                id: nameWidth
                                font: nameText.font
                                text: nameText.text
                            }
                        }
                        Text {
                            objectName: "note-hint-" + row.index
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: row.servicesText.length > 0 ? row.servicesText : row.summary
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: row.colors.muted_foreground
                            font.pixelSize: 14
                        }
                    }
                    Text {
                        objectName: "note-detail-" + row.index
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: row.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: row.colors.muted_foreground
                        font.pixelSize: 12
                    }
                }
            }
        }
        SignatureBadge {
            objectName: "note-signature-" + row.index
            Layout.maximumWidth: 220
            clip: true
            path: row.program
            signer: row.publisher
            hasSigner: row.hasPublisher
        }
        KButton {
            objectName: "note-allow-" + row.index
            colors: row.colors
            kind: "success"
            text: "Allow"
            tip: "Allow this program outbound (permanent rule)"
            enabled: row.canDecide
            onClicked: row.model.decide(row.index, 0)
        }
        KButton {
            objectName: "note-block-" + row.index
            colors: row.colors
            kind: "danger"
            text: "Block"
            tip: "Block this program outbound (permanent rule)"
            enabled: row.canDecide
            onClicked: row.model.decide(row.index, 1)
        }
        KButton {
            id: more
            objectName: "note-more-" + row.index
            colors: row.colors
            kind: "ghost"
            text: "⋯"
            tip: "More actions"
            menuOpen: menu.visible
            onClicked: {
                menu.entries = row.model.openMore(row.index);
                menu.popup(more, 0, more.height);
            }
        }
    }

    RowSeparator { tone: row.colors.border }

    Menu {
        id: menu
        objectName: "note-menu-" + row.index
        property var entries: []
        // Kept inside the window: by the right edge it opens leftwards, whole.
        margins: 4

        // As wide as its longest entry, which the style's fixed width would cut.
        readonly property real widestEntry: {
            let widest = 0;
            for (let i = 0; i < count; ++i) {
                const entry = itemAt(i);
                if (entry) widest = Math.max(widest, entry.implicitWidth);
            }
            return widest;
        }
        width: Math.max(implicitWidth, widestEntry + leftPadding + rightPadding)

        Instantiator {
            model: menu.entries
            delegate: MenuItem {
                id: entry
                required property int index
                required property var modelData
                objectName: "note-menu-" + row.index + "-" + index
                text: modelData.label
                enabled: modelData.enabled
                onTriggered: row.model.runMore(index)
                // The two file entries stand apart.
                Rectangle {
                    visible: entry.modelData.separator
                    width: parent.width
                    height: 1
                    color: row.colors.border
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
