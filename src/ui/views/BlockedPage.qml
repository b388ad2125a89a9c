// The Blocked page's body.
import QtQuick

Placeholder {
    required property QtObject app
    required property QtObject model

    pageName: "blocked"
    title: "Blocked"
}
