// The Alerts page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "alerts"
    title: "Alerts"
}
