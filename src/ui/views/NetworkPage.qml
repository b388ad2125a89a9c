// The Network page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "network"
    title: "Network"
}
