// The Overview page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "overview"
    title: "Overview"
}
