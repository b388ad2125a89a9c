// One labelled input of an editor, with the editor's error under it when an error names it.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: field

    required property QtObject app
    required property string label
    required property int inputIndex
    // The field name the service and the checks use ("name", "remote_ports", ...).
    required property string fieldName
    property alias inputId: input.objectName
    property alias validator: input.validator
    // The error line's id is this and the field name.
    property string errorId: "field-error-"

    spacing: 4

    Text {
        text: field.label
        textFormat: Text.PlainText
        color: field.app.colors.muted_foreground
        font.pixelSize: 13
    }
    KTextField {
        id: input
        Layout.fillWidth: true
        app: field.app
        inputIndex: field.inputIndex
        keyContext: "KespEditor"
    }
    // A line is kept for the error while there is none, so that one coming does not move what
    // lies below (the Save button under the pointer).
    Item {
        Layout.fillWidth: true
        implicitHeight: error.implicitHeight
        Text {
            id: error
            objectName: field.errorId + field.fieldName
            width: parent.width
            text: field.app.editor.fieldErrors[field.fieldName] || ""
            visible: text.length > 0
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: field.app.colors.danger
            font.pixelSize: 12
        }
    }
}
