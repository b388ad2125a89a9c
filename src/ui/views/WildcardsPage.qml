// The Wildcards page's body.
import QtQuick

Placeholder {
    required property QtObject app
    required property QtObject model

    pageName: "wildcards"
    title: "Wildcards"
}
