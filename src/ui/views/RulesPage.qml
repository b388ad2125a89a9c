// The Rules page's body.
import QtQuick

Placeholder {
    required property QtObject app
    required property QtObject model

    pageName: "rules"
    title: "Rules"
}
