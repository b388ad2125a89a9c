// The editor dialog over the whole window: a dimmed backdrop that takes every press and wheel,
// the dialog with its header, the rule editor's form and its footer buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: overlay

    required property QtObject app
    required property int viewportWidth
    required property int viewportHeight
    readonly property QtObject editor: app.editor
    readonly property var colors: app.colors
    readonly property var size: editor.size(viewportWidth, viewportHeight)

    // Input numbers, in the window's input order.
    readonly property int ruleName: 5
    readonly property int ruleProgram: 6
    readonly property int ruleService: 7
    readonly property int ruleProtocol: 8
    readonly property int ruleLocalPorts: 9
    readonly property int ruleRemotePorts: 10
    readonly property int ruleRemoteAddresses: 11
    readonly property int ruleDescription: 12

    Rectangle {
        objectName: "editor-backdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => { wheel.accepted = true; }
        }

        Rectangle {
            id: dialog
            objectName: "editor-dialog"
            property string keyContext: "KespEditor"
            readonly property string text: overlay.editor.title
            // Centred as it opens; then it keeps its top and its height, so that what lies
            // under the pointer stays: what comes later (a longer error, the wildcard's
            // preview) takes its room from the body, which scrolls.
            property real keptTop: -1
            property real keptHeight: -1
            x: Math.round((parent.width - width) / 2)
            y: Math.max(0, Math.min(keptTop >= 0 ? keptTop : (parent.height - height) / 2,
                                    parent.height - height))
            // Its first frame shows it laid out: the top and the height it keeps.
            Connections {
                target: dialog.keptTop < 0 ? dialog.Window.window : null
                function onFrameSwapped() {
                    dialog.keptTop = dialog.y;
                    dialog.keptHeight = dialog.height;
                }
            }
            width: overlay.size.width
            // Header 38, body padding 24, footer 44, border 2.
            readonly property real fullHeight:
                Math.min(overlay.size.maxHeight, editorBody.body.implicitHeight + 108)
            height: keptHeight >= 0 ? Math.min(keptHeight, overlay.size.maxHeight) : fullHeight
            color: overlay.colors.background
            border.width: 1
            border.color: overlay.colors.border
            radius: 2
            clip: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 1
                spacing: 0

                Rectangle {
                    id: header
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    color: overlay.colors.sidebar
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 8
                        spacing: 8
                        Text {
                            objectName: "editor-title"
                            Layout.fillWidth: true
                            text: overlay.editor.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.weight: Font.Bold
                            font.pixelSize: 14
                            color: overlay.colors.foreground
                        }
                        KButton {
                            objectName: "editor-close"
                            colors: overlay.colors
                            kind: "ghost"
                            size: "xsmall"
                            text: "✕"
                            tip: "Close (Esc)"
                            onClicked: overlay.editor.cancel()
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: overlay.colors.border
                    }
                }

                Flickable {
                    id: editorBody
                    objectName: "editor-body"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    contentWidth: width
                    contentHeight: body.implicitHeight + 24
                    readonly property Item body: overlay.editor.wildcard ? wildcardForm : form
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    // Shown while the form is taller than the body (an error took more room than
                    // its line): the rest is a scroll away.
                    ScrollBar.vertical: ScrollBar {
                        policy: editorBody.contentHeight > editorBody.height ? ScrollBar.AlwaysOn
                                                                             : ScrollBar.AsNeeded
                    }

                    WildcardForm {
                        id: wildcardForm
                        visible: overlay.editor.wildcard
                        x: 12
                        y: 12
                        width: parent.width - 24
                        app: overlay.app
                    }

                    ColumnLayout {
                        id: form
                        visible: !overlay.editor.wildcard
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 12

                        Flow {
                            Layout.fillWidth: true
                            spacing: 12
                            EditorField {
                                width: Math.max(200, parent.width - directionBox.width
                                                     - actionBox.width - 24)
                                app: overlay.app
                                label: "Name"
                                inputIndex: overlay.ruleName
                                fieldName: "name"
                                inputId: "r-name"
                            }
                            ColumnLayout {
                                id: directionBox
                                spacing: 4
                                Text {
                                    text: "Direction"
                                    color: overlay.colors.muted_foreground
                                    font.pixelSize: 13
                                }
                                Row {
                                    spacing: 4
                                    Choice {
                                        objectName: "r-dir-out"
                                        text: "Outbound"
                                        chosen: overlay.editor.direction === 1
                                        onClicked: overlay.editor.setDirection(1)
                                    }
                                    Choice {
                                        objectName: "r-dir-in"
                                        text: "Inbound"
                                        chosen: overlay.editor.direction === 0
                                        onClicked: overlay.editor.setDirection(0)
                                    }
                                }
                            }
                            ColumnLayout {
                                id: actionBox
                                spacing: 4
                                Text {
                                    text: "Action"
                                    color: overlay.colors.muted_foreground
                                    font.pixelSize: 13
                                }
                                Row {
                                    spacing: 4
                                    Choice {
                                        objectName: "r-act-allow"
                                        text: "Allow"
                                        chosen: overlay.editor.action === 0
                                        onClicked: overlay.editor.setAction(0)
                                    }
                                    Choice {
                                        objectName: "r-act-block"
                                        text: "Block"
                                        chosen: overlay.editor.action === 1
                                        onClicked: overlay.editor.setAction(1)
                                    }
                                }
                            }
                        }
                        EditorField {
                            Layout.fillWidth: true
                            app: overlay.app
                            label: "Program"
                            inputIndex: overlay.ruleProgram
                            fieldName: "program"
                            inputId: "r-program"
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            EditorField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Layout.alignment: Qt.AlignTop
                                app: overlay.app
                                label: "Protocol"
                                inputIndex: overlay.ruleProtocol
                                fieldName: "protocol"
                                inputId: "r-protocol"
                            }
                            EditorField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Layout.alignment: Qt.AlignTop
                                app: overlay.app
                                label: "Local ports"
                                inputIndex: overlay.ruleLocalPorts
                                fieldName: "local_ports"
                                inputId: "r-local-ports"
                            }
                            EditorField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Layout.alignment: Qt.AlignTop
                                app: overlay.app
                                label: "Remote ports"
                                inputIndex: overlay.ruleRemotePorts
                                fieldName: "remote_ports"
                                inputId: "r-remote-ports"
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            EditorField {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                app: overlay.app
                                label: "Remote addresses"
                                inputIndex: overlay.ruleRemoteAddresses
                                fieldName: "remote_addresses"
                                inputId: "r-remote-addresses"
                            }
                            EditorField {
                                Layout.preferredWidth: 200
                                Layout.alignment: Qt.AlignTop
                                app: overlay.app
                                label: "Service"
                                inputIndex: overlay.ruleService
                                fieldName: "service"
                                inputId: "r-service"
                            }
                        }
                        EditorField {
                            Layout.fillWidth: true
                            app: overlay.app
                            label: "Description"
                            inputIndex: overlay.ruleDescription
                            fieldName: "description"
                            inputId: "r-description"
                        }
                        // Its line is kept too, as the fields' are.
                        Item {
                            Layout.fillWidth: true
                            implicitHeight: formError.implicitHeight
                            Text {
                                id: formError
                                objectName: "editor-error"
                                visible: text.length > 0
                                width: parent.width
                                text: overlay.editor.formError
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: overlay.colors.danger
                                font.pixelSize: 14
                            }
                        }
                    }
                }

                Rectangle {
                    id: footer
                    Layout.fillWidth: true
                    Layout.preferredHeight: 44
                    color: overlay.colors.sidebar
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: overlay.colors.border
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        EditorButton {
                            objectName: overlay.editor.wildcard ? "wc-save" : "r-save"
                            app: overlay.app
                            kind: "primary"
                            text: overlay.editor.saveLabel
                            enabled: overlay.editor.saveEnabled
                            onClicked: overlay.editor.save()
                        }
                        EditorButton {
                            objectName: overlay.editor.wildcard ? "wc-cancel" : "r-cancel"
                            app: overlay.app
                            text: "Cancel"
                            onClicked: overlay.editor.cancel()
                        }
                    }
                }
            }
        }
    }

    // A choice of the form: primary while chosen. A click takes the focus, and Tab goes on from
    // it; Space or Enter chooses it.
    component Choice: EditorButton {
        property bool chosen: false
        app: overlay.app
        kind: chosen ? "primary" : "default"
        focusPolicy: Qt.StrongFocus
    }
}
