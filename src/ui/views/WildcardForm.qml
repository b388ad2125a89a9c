// The wildcard editor's form inside the editor dialog: name, direction, action, priority, the
// pattern, the description, the two check boxes, the error lines and the live preview of the
// programs the pattern matches.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: form

    required property QtObject app
    readonly property QtObject editor: app.editor
    readonly property var colors: app.colors

    // Input numbers, in the window's input order.
    readonly property int wcName: 1
    readonly property int wcPattern: 2
    readonly property int wcPriority: 3
    readonly property int wcDescription: 4

    spacing: 12

    Flow {
        Layout.fillWidth: true
        spacing: 12
        EditorField {
            width: Math.max(200, parent.width - directionBox.width - actionBox.width
                                 - priorityBox.width - 36)
            app: form.app
            label: "Name"
            inputIndex: form.wcName
            fieldName: "name"
            inputId: "wc-name"
            errorId: "wc-error-"
        }
        ColumnLayout {
            id: directionBox
            spacing: 4
            Text {
                text: "Direction"
                color: form.colors.muted_foreground
                font.pixelSize: 13
            }
            Row {
                spacing: 4
                Choice {
                    objectName: "wc-dir-out"
                    text: "Outbound"
                    chosen: form.editor.direction === 1
                    onClicked: form.editor.setDirection(1)
                }
                Choice {
                    objectName: "wc-dir-in"
                    text: "Inbound"
                    chosen: form.editor.direction === 0
                    onClicked: form.editor.setDirection(0)
                }
            }
        }
        ColumnLayout {
            id: actionBox
            spacing: 4
            Text {
                text: "Action"
                color: form.colors.muted_foreground
                font.pixelSize: 13
            }
            Row {
                spacing: 4
                Choice {
                    objectName: "wc-act-allow"
                    text: "Allow"
                    chosen: form.editor.action === 0
                    onClicked: form.editor.setAction(0)
                }
                Choice {
                    objectName: "wc-act-block"
                    text: "Block"
                    chosen: form.editor.action === 1
                    onClicked: form.editor.setAction(1)
                }
            }
        }
        EditorField {
            id: priorityBox
            width: 120
            app: form.app
            label: "Priority"
            inputIndex: form.wcPriority
            fieldName: "priority"
            errorId: "wc-error-"
            inputId: "wc-priority"
            // A whole number: a sign and digits, nothing else gets typed.
            validator: RegularExpressionValidator { regularExpression: /[+-]?[0-9]*/ }
        }
    }
    EditorField {
        Layout.fillWidth: true
        app: form.app
        label: "Pattern (* within a folder, ** across folders, ? one character)"
        inputIndex: form.wcPattern
        fieldName: "pattern"
        errorId: "wc-error-"
        inputId: "wc-pattern"
    }
    EditorField {
        Layout.fillWidth: true
        app: form.app
        label: "Description"
        inputIndex: form.wcDescription
        fieldName: "description"
        errorId: "wc-error-"
        inputId: "wc-description"
    }
    Flow {
        Layout.fillWidth: true
        spacing: 16
        Check {
            objectName: "wc-enabled"
            text: "Enabled"
            checked: form.editor.wildcardEnabled
            onToggled: (on) => form.editor.setWildcardEnabled(on)
        }
        Check {
            objectName: "wc-broad"
            visible: form.editor.broadShown
            text: form.editor.broadLabel
            checked: form.editor.broadChecked
            onToggled: (on) => form.editor.setBroad(on)
        }
    }
    Text {
        objectName: "wc-broad-error"
        visible: form.editor.broadError.length > 0
        Layout.fillWidth: true
        text: form.editor.broadError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: form.colors.danger
        font.pixelSize: 14
    }
    Text {
        objectName: "wc-error"
        visible: form.editor.formError.length > 0
        Layout.fillWidth: true
        text: form.editor.formError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: form.colors.danger
        font.pixelSize: 14
    }
    Rectangle {
        objectName: "wc-preview"
        Layout.fillWidth: true
        // As tall from the start as its longest list: the dialog opens with room for it, and
        // the preview that grows while the pattern is typed moves nothing.
        implicitHeight: Math.max(preview.implicitHeight, caption.implicitHeight + 4
                                 + countRow.implicitHeight + 4 + matches.tallest) + 18
        clip: true
        color: form.colors.sidebar
        border.width: 1
        border.color: form.colors.border

        ColumnLayout {
            id: preview
            x: 9
            y: 9
            width: parent.width - 18
            spacing: 4
            Text {
                id: caption
                text: "Preview (changes nothing)"
                textFormat: Text.PlainText
                color: form.colors.muted_foreground
                font.pixelSize: 12
            }
            Text {
                objectName: "wc-preview-error"
                visible: form.editor.previewState === "error"
                Layout.fillWidth: true
                text: form.editor.previewError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: form.colors.danger
                font.pixelSize: 14
            }
            Text {
                objectName: "wc-preview-hint"
                visible: form.editor.previewState === "hint"
                text: form.editor.previewHint
                textFormat: Text.PlainText
                color: form.colors.muted_foreground
                font.pixelSize: 13
            }
            RowLayout {
                id: countRow
                visible: form.editor.previewState === "list"
                spacing: 8
                Text {
                    objectName: "wc-preview-count"
                    text: form.editor.previewCount
                    textFormat: Text.PlainText
                    color: form.colors.foreground
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Badge {
                    objectName: "wc-preview-base"
                    text: form.editor.previewBase
                    ink: form.colors.foreground
                    color: form.colors.muted
                }
                Badge {
                    objectName: "wc-preview-broad"
                    visible: form.editor.previewBroad
                    text: "broad pattern"
                    ink: form.colors.black
                    color: form.colors.warning
                }
            }
            ListView {
                id: matches
                objectName: "wc-preview-list"
                readonly property real tallest: 160
                visible: form.editor.previewState === "list"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(tallest, contentHeight)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: form.editor.previewMatches
                delegate: PathLabel {
                    required property string modelData
                    required property int index
                    objectName: "wc-preview-line-" + index
                    width: ListView.view.width
                    text: modelData
                    color: form.colors.muted_foreground
                    font.pixelSize: 13
                }
                footer: Item {
                    width: ListView.view ? ListView.view.width : 0
                    height: form.editor.previewTruncated ? 18 : 0
                    Text {
                        objectName: "wc-preview-more"
                        visible: form.editor.previewTruncated
                        text: "…"
                        color: form.colors.muted_foreground
                        font.pixelSize: 13
                    }
                }
            }
        }
    }

    // A choice of the form: primary while chosen. A click takes the focus, and Tab goes on from
    // it; Space or Enter chooses it.
    component Choice: EditorButton {
        property bool chosen: false
        app: form.app
        kind: chosen ? "primary" : "default"
        focusPolicy: Qt.StrongFocus
    }

    // A check box whose state is the editor's: a click, Space or Enter asks for the other state.
    component Check: Item {
        id: check
        property bool checked: false
        property string text: ""
        readonly property bool reportsFocus: true
        signal toggled(bool on)
        implicitWidth: box.width + 6 + caption.implicitWidth
        // A label longer than the form wraps under itself.
        width: Math.min(implicitWidth, form.width)
        implicitHeight: Math.max(22, caption.height)
        Keys.onSpacePressed: check.toggled(!check.checked)
        Keys.onReturnPressed: check.toggled(!check.checked)
        Keys.onEnterPressed: check.toggled(!check.checked)
        EditorStop { app: form.app }
        FocusMark { shown: check.activeFocus }
        Rectangle {
            id: box
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            radius: 2
            color: check.checked ? form.colors.list_active_border : form.colors.background
            border.width: 1
            border.color: check.checked ? form.colors.list_active_border : form.colors.border
            Text {
                anchors.centerIn: parent
                visible: check.checked
                text: "✓"
                color: form.colors.white
                font.pixelSize: 12
            }
        }
        Text {
            id: caption
            x: box.width + 6
            width: check.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: check.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: form.colors.foreground
            font.pixelSize: 14
        }
        TapHandler {
            onTapped: {
                if (!check.activeFocus) form.editor.focusElsewhere();
                check.toggled(!check.checked);
            }
        }
    }
}
