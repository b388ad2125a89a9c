// The header strip: the program mark, the service badge with its popover, and at the right end
// the profile-return button, the profile switch, the notifications button and refresh.
import QtQuick
import Kesp.Items
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

Rectangle {
    id: strip

    required property QtObject app
    required property var colors
    // The window's width: the "Profile" caption needs 1000 px.
    required property int viewportWidth
    readonly property QtObject header: app.header

    color: colors.sidebar

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: strip.colors.border
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        RowLayout {
            objectName: "program-mark"
            Layout.fillWidth: false
            spacing: 8
            Layout.rightMargin: 4
            ImageItem {
                id: mark
                objectName: "app-icon"
                readonly property string name: strip.header.iconFor(Screen.devicePixelRatio)
                visible: name.length > 0
                image: strip.header.iconImage
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Text {
                text: "kesp"
                font.weight: Font.Bold
                font.pixelSize: 16
                color: strip.colors.foreground
            }
        }

        // Short of room (the bell's question in a narrow window) the badge is cut, not the
        // controls at the right end.
        Item {
            Layout.minimumWidth: 0
            Layout.fillWidth: true
            Layout.preferredWidth: status.implicitWidth
            Layout.maximumWidth: status.implicitWidth
            Layout.fillHeight: true
            clip: true
            KButton {
                id: status
                objectName: "status"
                anchors.verticalCenter: parent.verticalCenter
                colors: strip.colors
                kind: "ghost"
                // Its tooltip would lie over the popover it opened.
                tip: popover.opened ? "" : "Status details"
                text: strip.header.badgeText
                leftPadding: 26
                onClicked: popover.opened ? popover.close() : popover.open()
                Rectangle {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 1
                    color: strip.colors[strip.header.badgeTone]
                }
            }
            StatusPopover {
                id: popover
                y: strip.height - 4
                colors: strip.colors
                header: strip.header
            }
        }

        Item { Layout.fillWidth: true }

        // The bell's question while it waits for its second click. It takes its room from the
        // gap (the badge is cut first), so that the profile buttons and the bell stay under the
        // pointer; a click on it answers as the bell's second click does.
        KButton {
            objectName: "notifications-question"
            readonly property bool truncated: contentItem.truncated
            visible: bell.asking
            Layout.minimumWidth: implicitWidth
            colors: strip.colors
            kind: "danger"
            text: strip.header.bellQuestion
            onClicked: strip.header.toggleNotifications()
        }

        // Left of the profile switch: coming and going, it takes its room from the gap, and the
        // profile buttons stay under the pointer.
        KButton {
            objectName: "profile-return"
            visible: strip.header.hasStatus && strip.header.profileReturnText.length > 0
            colors: strip.colors
            size: "xsmall"
            kind: "ghost"
            text: strip.header.profileReturnText
            tip: "The profile was switched for a while. Click for options."
            onClicked: {
                const p = mapToGlobal(0, height);
                strip.header.openReturnMenu(Math.round(p.x), Math.round(p.y));
            }
        }

        RowLayout {
            objectName: "profile-row"
            Layout.fillWidth: false
            Layout.minimumWidth: implicitWidth
            visible: strip.header.hasStatus
            spacing: 8
            Text {
                objectName: "profile-caption"
                visible: strip.viewportWidth >= 1000
                text: "Profile"
                font.pixelSize: 14
                color: strip.colors.muted_foreground
            }
            Item {
                objectName: "profile-switch-area"
                implicitWidth: group.implicitWidth
                implicitHeight: group.implicitHeight
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: function(mouse) {
                        const p = mapToGlobal(mouse.x, mouse.y);
                        strip.header.openTimeMenu(Math.round(p.x), Math.round(p.y));
                    }
                }
                Row {
                    id: group
                    objectName: "profile-switch"
                    enabled: strip.header.kespEnabled
                    spacing: -1
                    Repeater {
                        model: strip.header.profiles
                        KButton {
                            id: profileButton
                            required property var modelData
                            required property int index
                            objectName: modelData.id
                            colors: strip.colors
                            size: "medium"
                            implicitHeight: 28
                            // As wide as its longest label: "Confirm off" keeps the box of
                            // "Off", and its neighbours keep theirs.
                            implicitWidth: Math.ceil(Math.max(implicitContentWidth,
                                                              widest.implicitWidth))
                                           + leftPadding + rightPadding
                            Text {
                                id: widest
                                visible: false
                                text: profileButton.modelData.widest
                                textFormat: Text.PlainText
                                font: profileButton.font
                            }
                            kind: modelData.kind
                            checkable: false
                            checked: modelData.selected
                            text: modelData.label
                            tip: modelData.tooltip
                            onClicked: strip.header.chooseProfile(index)
                        }
                    }
                }
            }
        }

        KButton {
            id: bell
            objectName: "notifications-toggle"
            visible: strip.header.hasStatus
            enabled: strip.header.kespEnabled
            colors: strip.colors
            Layout.minimumWidth: implicitWidth
            readonly property bool on: strip.header.notificationsOn
            // With decisions waiting, turning off asks first: a second click drops them. The
            // question is its text, drawn beside it ("notifications-question"): the bell keeps
            // its box.
            readonly property bool asking: strip.header.bellQuestion.length > 0
            kind: asking ? "danger" : "ghost"
            text: strip.header.bellQuestion
            contentItem: Item {}
            implicitWidth: 30
            tip: on ? "Notifications on: blocked programs without a rule ask. Click to turn off."
                    : "Notifications off. Click to turn them on."
            onClicked: strip.header.toggleNotifications()
            BellIcon {
                x: (parent.width - width) / 2
                anchors.verticalCenter: parent.verticalCenter
                ink: parent.asking ? strip.colors.white : strip.colors.foreground
                crossed: !parent.on
            }
        }

        KButton {
            objectName: "refresh"
            colors: strip.colors
            Layout.minimumWidth: implicitWidth
            kind: "ghost"
            text: "\u21bb"
            font.pixelSize: 16
            implicitWidth: 30
            tip: "Refresh"
            onClicked: strip.header.refresh()
        }
    }
}
