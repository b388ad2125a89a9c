// Makes its parent, a choice, check box or button of the editor dialog, a stop of the editor's own
// Tab cycle (ui/editors): it tells the window when the control takes the keyboard focus, and gives
// the control the focus when the window asks for it by the control's element id. The control
// says `reportsFocus: true`, so that the window does not take it for a control elsewhere.
import QtQuick

Item {
    id: stop

    required property QtObject app
    readonly property Item control: parent

    Connections {
        target: stop.control
        function onActiveFocusChanged() {
            if (stop.control.activeFocus) stop.app.controlFocused(stop.control.objectName);
        }
    }
    Connections {
        target: stop.app
        function onFocusChanged() {
            if (stop.app.focusTarget === -3 && stop.app.focusControl === stop.control.objectName
                    && !stop.control.activeFocus)
                stop.control.forceActiveFocus(Qt.TabFocusReason);
        }
    }
}
