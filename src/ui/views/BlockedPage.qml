// The Blocked page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "blocked"
    title: "Blocked"
}
