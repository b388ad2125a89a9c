// The Settings page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "settings"
    title: "Settings"
}
