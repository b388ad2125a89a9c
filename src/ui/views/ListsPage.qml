// The Lists page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "lists"
    title: "Lists"
}
