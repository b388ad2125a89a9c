// The Wildcards page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "wildcards"
    title: "Wildcards"
}
