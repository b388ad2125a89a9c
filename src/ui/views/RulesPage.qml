// The Rules page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "rules"
    title: "Rules"
}
