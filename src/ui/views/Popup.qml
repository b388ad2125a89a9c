// The notification popup: one blocked program at a time, with its signature and where it tried
// to connect, the duration and the decision, the editors and paging.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Window {
    id: root

    required property QtObject popup
    readonly property bool hasShown: root.popup.index < root.popup.count

    visible: false
    color: Theme.background

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Text {
            objectName: "popup-empty"
            visible: !root.hasShown
            Layout.fillWidth: true
            text: "No open notifications."
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.mutedForeground
            font.pixelSize: Theme.smallTextSize
        }

        RowLayout {
            visible: root.hasShown
            Layout.fillWidth: true
            spacing: 8

            ProgramHover {
                objectName: "popup-program"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                implicitHeight: programLine.implicitHeight
                path: root.popup.programPath
                title: root.popup.programName
                compact: true

                RowLayout {
                    id: programLine
                    width: parent.width
                    spacing: 8
                    ProgramIcon {
                        objectName: "popup-icon"
                        path: root.popup.programPath
                        name: root.popup.programName
                        size: 32
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 0
                        PathLabel {
                            objectName: "popup-name"
                            Layout.fillWidth: true
                            text: root.popup.programName
                            color: Theme.foreground
                            font.pixelSize: Theme.textSize
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "popup-summary"
                            readonly property string line: kespPrograms.summary(root.popup.programPath, kespPrograms.revision)
                            Layout.fillWidth: true
                            visible: line.length > 0
                            text: line
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.mutedForeground
                            font.pixelSize: Theme.smallTextSize
                        }
                    }
                }
            }
            Rectangle {
                implicitWidth: badge.implicitWidth + 16
                implicitHeight: badge.implicitHeight + 4
                radius: 2
                color: Theme.danger
                Text {
                    id: badge
                    objectName: "popup-badge"
                    anchors.centerIn: parent
                    text: "blocked"
                    textFormat: Text.PlainText
                    color: Theme.white
                    font.pixelSize: Theme.extraSmallTextSize
                }
            }
            GhostButton {
                objectName: "popup-prev"
                visible: root.popup.count > 1
                text: "‹"
                onClicked: root.popup.showPrevious()
            }
            Text {
                objectName: "popup-counter"
                visible: root.popup.count > 1
                text: root.popup.counter
                textFormat: Text.PlainText
                color: Theme.mutedForeground
                font.pixelSize: Theme.smallTextSize
            }
            GhostButton {
                objectName: "popup-next"
                visible: root.popup.count > 1
                text: "›"
                onClicked: root.popup.showNext()
            }
            GhostButton {
                objectName: "popup-close"
                text: "×"
                ToolTip.visible: hovered
                ToolTip.text: "Hide until a new program is blocked"
                onClicked: root.popup.hideAll()
            }
        }

        ColumnLayout {
            visible: root.hasShown
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                PathLabel {
                    objectName: "popup-path-text"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: 0
                    text: root.popup.programPath
                    color: Theme.mutedForeground
                    font.pixelSize: Theme.smallTextSize
                }
                PathButtons {
                    prefix: "popup-path"
                    path: root.popup.programPath
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                SignatureBadge {
                    objectName: "popup-signature"
                    path: root.popup.programPath
                    signer: root.popup.publisher
                    hasSigner: root.popup.hasPublisher
                }
                Text {
                    objectName: "popup-services"
                    visible: root.popup.servicesText.length > 0
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: root.popup.servicesText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.mutedForeground
                    font.pixelSize: Theme.smallTextSize
                }
            }
            Text {
                objectName: "popup-endpoint"
                Layout.fillWidth: true
                text: root.popup.endpoint
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.foreground
                font.pixelSize: 14
            }
            Text {
                objectName: "popup-attempts"
                Layout.fillWidth: true
                text: root.popup.attempts
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.mutedForeground
                font.pixelSize: Theme.smallTextSize
            }
        }

        // The free height above the buttons holds the notes that come and go: the buttons keep
        // their places. A sentence longer than the room is cut; the tooltip has it whole.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.min(implicitHeight, parent.height)
                spacing: 4

                Text {
                    objectName: "popup-services-hint"
                    visible: root.hasShown && root.popup.severalServices
                    Layout.fillWidth: true
                    Layout.minimumHeight: implicitHeight
                    text: "Several services share this process: choose one in the rule editor."
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.mutedForeground
                    font.pixelSize: Theme.smallTextSize
                }

                Text {
                    objectName: "popup-message"
                    visible: root.popup.message.length > 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    text: root.popup.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignBottom
                    color: Theme.danger
                    font.pixelSize: Theme.smallTextSize
                    ToolTip.visible: truncated && sentence.hovered
                    ToolTip.text: text
                    HoverHandler { id: sentence }
                }
            }
        }

        RowLayout {
            visible: root.hasShown
            spacing: 4
            Repeater {
                model: root.popup.durationKeys
                SmallButton {
                    required property int index
                    required property string modelData
                    objectName: "popup-dur-" + modelData
                    text: root.popup.durationLabels[index]
                    tone: index === root.popup.duration ? "primary" : "default"
                    onClicked: root.popup.chooseDuration(index)
                }
            }
        }

        RowLayout {
            visible: root.hasShown
            Layout.fillWidth: true
            spacing: 8
            SmallButton {
                objectName: "popup-allow"
                text: "Allow"
                tone: "success"
                enabled: !root.popup.busy && !root.popup.severalServices
                onClicked: root.popup.decide("allow")
            }
            SmallButton {
                objectName: "popup-block"
                text: "Block"
                tone: "danger"
                enabled: !root.popup.busy && !root.popup.severalServices
                onClicked: root.popup.decide("block")
            }
            SmallButton {
                objectName: "popup-ignore"
                text: "Ignore"
                tone: "default"
                enabled: !root.popup.busy
                ToolTip.visible: hovered
                ToolTip.text: "No new notification for this program for a while"
                onClicked: root.popup.decide("ignore")
            }
            Item { Layout.fillWidth: true }
            SmallButton {
                objectName: "popup-edit"
                text: "Edit rule…"
                tone: "link"
                onClicked: root.popup.openInEditor(false)
            }
            SmallButton {
                objectName: "popup-wildcard"
                text: "Wildcard for folder…"
                tone: "link"
                onClicked: root.popup.openInEditor(true)
            }
        }
    }
}
