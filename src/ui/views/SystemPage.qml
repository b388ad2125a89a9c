// The System page's body.
import QtQuick

Placeholder {
    required property QtObject app

    pageName: "system"
    title: "System"
}
