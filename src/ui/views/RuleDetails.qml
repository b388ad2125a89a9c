// The details pane of the selected rule ("rule-details"): its name, what may be done with it,
// and its fields.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: pane

    required property QtObject model
    required property var colors

    color: "transparent"

    Rectangle {
        width: 1
        height: parent.height
        color: pane.colors.border
        visible: pane.model.hasDetails
    }

    Text {
        objectName: "rule-details-empty"
        visible: !pane.model.hasDetails
        anchors.fill: parent
        anchors.margins: 12
        text: "Select a rule to see its details."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: pane.colors.muted_foreground
        font.pixelSize: 12
    }

    Flickable {
        objectName: "rule-details"
        visible: pane.model.hasDetails
        anchors.fill: parent
        anchors.leftMargin: 1
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: pane.model.detailName
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.weight: Font.Bold
                font.pixelSize: 14
                color: pane.colors.foreground
            }

            // A review: its explanation and the guard's buttons.
            Rectangle {
                visible: pane.model.detailKind === "pending" || pane.model.detailKind === "disabled"
                Layout.fillWidth: true
                implicitHeight: reviewBox.implicitHeight + 16
                color: pane.model.detailKind === "pending" ? pane.colors.warning_tint : pane.colors.muted
                ColumnLayout {
                    id: reviewBox
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 8
                    Text {
                        objectName: "rule-review-note"
                        Layout.fillWidth: true
                        text: pane.model.detailNote
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: pane.colors.foreground
                    }
                    Row {
                        spacing: 8
                        KButton {
                            objectName: "review-accept"
                            visible: pane.model.detailKind === "pending"
                            colors: pane.colors
                            kind: "primary"
                            text: "Accept"
                            enabled: pane.model.enabled
                            onClicked: pane.model.review(0)
                        }
                        KButton {
                            objectName: "review-disable"
                            visible: pane.model.detailKind === "pending"
                            colors: pane.colors
                            kind: "danger"
                            text: "Disable"
                            enabled: pane.model.enabled
                            onClicked: pane.model.review(1)
                        }
                        KButton {
                            objectName: "review-enable"
                            visible: pane.model.detailKind === "disabled"
                            colors: pane.colors
                            text: "Enable again"
                            enabled: pane.model.enabled
                            onClicked: pane.model.review(2)
                        }
                    }
                }
            }

            // Why kesp does not change this rule.
            Rectangle {
                visible: pane.model.detailKind === "derived" || pane.model.detailKind === "foreign"
                Layout.fillWidth: true
                implicitHeight: note.implicitHeight + 16
                color: pane.colors.muted
                Text {
                    id: note
                    objectName: "rule-note"
                    x: 8
                    y: 8
                    width: parent.width - 16
                    text: pane.model.detailNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: pane.colors.foreground
                }
            }

            Row {
                visible: pane.model.detailKind === "own"
                spacing: 8
                KButton {
                    objectName: "rule-edit"
                    colors: pane.colors
                    text: "Edit…"
                    enabled: pane.model.enabled
                    onClicked: pane.model.editRule()
                }
                KButton {
                    objectName: "rule-toggle"
                    colors: pane.colors
                    text: pane.model.toggleLabel
                    enabled: pane.model.enabled
                    onClicked: pane.model.toggleRule()
                }
                KButton {
                    objectName: "rule-delete"
                    colors: pane.colors
                    kind: "danger"
                    text: pane.model.deleteLabel
                    enabled: pane.model.enabled
                    onClicked: pane.model.deleteRule()
                }
            }

            Repeater {
                model: pane.model.detailRows
                RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "detail-" + modelData.caption
                    readonly property string text: modelData.value
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.preferredWidth: 110
                        Layout.maximumWidth: 110
                        Layout.alignment: Qt.AlignTop
                        wrapMode: Text.Wrap
                        text: modelData.caption
                        textFormat: Text.PlainText
                        color: pane.colors.muted_foreground
                        font.pixelSize: 14
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        objectName: "detail-value-" + modelData.caption
                        // A path breaks after its separators, a firewall name at its spaces (so its
                        // id stays whole), the others anywhere.
                        text: modelData.path === true ? kespPrograms.breakablePath(modelData.value)
                                                      : modelData.value
                        textFormat: Text.PlainText
                        wrapMode: modelData.words === true || modelData.path === true
                                  ? Text.Wrap : Text.WrapAnywhere
                        color: pane.colors.foreground
                        font.pixelSize: 14
                    }
                }
            }
        }
    }
}
