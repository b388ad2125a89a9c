// The Lists page's body.
import QtQuick

Placeholder {
    required property QtObject app
    required property QtObject model

    pageName: "lists"
    title: "Lists"
}
