// The Change log page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "audit"
    title: "Change log"
}
