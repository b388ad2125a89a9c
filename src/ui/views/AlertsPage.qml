// The Alerts page's body.
import QtQuick

Placeholder {
    required property QtObject app
    required property QtObject model

    pageName: "alerts"
    title: "Alerts"
}
