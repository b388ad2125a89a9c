// One blocked connection on the blocked page ("blocked-row-N"): the program with its badges and
// details card, the connection, its age and attempts, Allow (click twice), the path buttons and
// Wildcard…. The buttons act on the record the row was drawn for, by its row key.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: row

    required property int index
    required property string rowKey
    required property string name
    required property string program
    required property bool hasProgram
    required property string folder
    required property string detail
    required property string age
    required property string countText
    required property bool wildcard
    required property string listMarker
    required property string learnedText
    required property bool armed
    required property bool writable
    required property string decision
    required property string decisionTone
    required property bool allowShown
    required property bool allowPossible
    required property string allowLabel
    required property string allowTip
    required property bool selected
    required property var colors
    required property QtObject model
    readonly property string summary: row.hasProgram
                                      ? kespPrograms.summary(row.program, kespPrograms.revision) : ""
    readonly property string line: row.summary.length > 0 ? row.detail + " · " + row.summary
                                                          : row.detail
    readonly property string text: row.name

    objectName: "blocked-row-" + index
    readonly property bool tableRow: true
    height: 52
    color: selected ? colors.list_active : (pointer.containsMouse ? colors.list_hover : "transparent")

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                const at = pointer.mapToItem(null, mouse.x, mouse.y);
                row.model.blockedRightClicked(row.rowKey, at.x, at.y);
            } else {
                row.model.blockedClicked(row.rowKey);
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8

        ProgramHover {
            objectName: "blocked-hover-" + row.index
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
                Item {
                    implicitWidth: 20
                    implicitHeight: 20
                    ProgramIcon {
                        objectName: "blocked-icon-" + row.index
                        visible: hasIcon
                        path: row.program
                        name: row.name
                        size: 20
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 8
                        // Its whole width while there is room, cut before it reaches the age
                        // (keeping its start and its extension).
                        PathLabel {
                            id: nameText
                            objectName: "blocked-name-" + row.index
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
                        Badge {
                            objectName: "blocked-wildcard-badge-" + row.index
                            visible: row.wildcard
                            text: "matched a wildcard"
                            color: row.colors.success_tint
                            ink: row.colors.foreground
                        }
                        Badge {
                            objectName: "blocked-list-" + row.index
                            visible: row.listMarker.length > 0
                            text: row.listMarker
                            color: row.colors.danger_tint
                            ink: row.colors.foreground
                        }
                        Badge {
                            objectName: "blocked-learned-" + row.index
                            visible: row.learnedText.length > 0
                            text: row.learnedText
                            color: row.colors.success_tint
                            ink: row.colors.foreground
                        }
                        PathLabel {
                            objectName: "blocked-folder-" + row.index
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: 0
                            text: row.folder
                            color: row.colors.muted_foreground
                            font.pixelSize: 14
                        }
                    }
                    // The decision in force, then the connection; both cut when the row is short.
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 8
                        Badge {
                            objectName: "blocked-decision-" + row.index
                            visible: row.decision.length > 0
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: implicitWidth
                            Layout.maximumWidth: implicitWidth
                            text: row.decision
                            color: row.decisionTone === "allowed" ? row.colors.success_tint
                                                                  : row.colors.danger_tint
                            ink: row.colors.foreground
                        }
                        Text {
                            objectName: "blocked-detail-" + row.index
                            // What the decision leaves: the decision reads first.
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: 0
                            text: row.line
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: row.colors.muted_foreground
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
        ColumnLayout {
            // 76 px, or wider for a full date (a day old or more) so it never runs into the
            // buttons.
            Layout.preferredWidth: Math.max(76, ageText.implicitWidth)
            spacing: 0
            Text {
                id: ageText
                objectName: "blocked-age-" + row.index
                Layout.alignment: Qt.AlignRight
                text: row.age
                textFormat: Text.PlainText
                color: row.colors.foreground
                font.pixelSize: 14
            }
            Text {
                objectName: "blocked-count-" + row.index
                Layout.alignment: Qt.AlignRight
                visible: row.countText.length > 0
                text: row.countText
                textFormat: Text.PlainText
                color: row.colors.muted_foreground
                font.pixelSize: 12
            }
        }
        // Allow changes its label ("Confirm allow") and goes once the program is allowed: it
        // stands left of the buttons that keep their places, so that it grows and shrinks
        // into the texts, and a quick further click never lands on another button.
        KButton {
            objectName: "blocked-allow-" + row.index
            visible: row.allowShown
            colors: row.colors
            text: row.allowLabel
            tip: row.allowTip
            enabled: row.writable && row.allowPossible
            onClicked: row.model.allow(row.rowKey)
        }
        PathButtons {
            visible: row.hasProgram
            prefix: "blocked-path-" + row.index
            path: row.program
        }
        KButton {
            objectName: "blocked-wildcard-" + row.index
            colors: row.colors
            kind: "primary"
            text: "Wildcard…"
            tip: "New wildcard rule for every program in this folder"
            enabled: row.writable
            onClicked: row.model.wildcard(row.rowKey)
        }
    }

    RowSeparator { tone: row.colors.border }
}
