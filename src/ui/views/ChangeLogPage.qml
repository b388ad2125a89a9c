// The Change log page's body.
import QtQuick

Placeholder {
    required property QtObject app
    required property QtObject model

    pageName: "audit"
    title: "Change log"
}
