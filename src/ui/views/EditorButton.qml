// A button of the editor dialog, a stop of the editor's own Tab cycle (EditorStop).
import QtQuick

KButton {
    id: button

    required property QtObject app
    readonly property bool reportsFocus: true

    colors: app.colors
    EditorStop { app: button.app }
}
