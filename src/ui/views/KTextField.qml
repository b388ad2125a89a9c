// A single-line text input bound to one of the window's inputs (app.input(n)): its text both
// ways, its placeholder, Enter, and the focus the window asks for. Reached from the keys (Tab, or
// the editor's own Tab cycle) it selects its text, so that typing replaces it; a click does not.
import QtQuick
import QtQuick.Controls

TextField {
    id: field

    required property QtObject app
    required property int inputIndex
    // It tells the window itself when it takes the keyboard focus (Main.qml).
    readonly property bool reportsFocus: true
    // The key context the field lies in, for the window's key bindings.
    property string keyContext: "KespMain"
    readonly property QtObject input: app.input(inputIndex)

    placeholderText: input ? input.placeholder : ""
    font.pixelSize: 13
    implicitHeight: 28
    leftPadding: 8
    rightPadding: 8
    topPadding: 0
    bottomPadding: 0
    selectByMouse: true
    color: app.colors.foreground
    placeholderTextColor: app.colors.muted_foreground
    background: Rectangle {
        radius: 2
        color: field.app.colors.background
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? field.app.colors.list_active_border
                                        : field.app.colors.border
    }

    Component.onCompleted: text = input ? input.text : ""
    onTextEdited: if (input) input.setText(text)
    onAccepted: if (input) input.confirm()
    onActiveFocusChanged: {
        if (!activeFocus) return;
        if (input) input.focused();
        if (focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason)
            selectAll();
    }

    Connections {
        target: field.input
        function onTextChanged() {
            if (field.text !== field.input.text) field.text = field.input.text;
        }
    }
    Connections {
        target: field.app
        function onFocusChanged() {
            if (field.app.focusTarget === field.inputIndex && !field.activeFocus) {
                field.forceActiveFocus();
                field.selectAll();
            }
        }
    }
}
