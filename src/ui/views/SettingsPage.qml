// The Settings page's body: the four online-lookup templates with Save and Reset, where they are
// stored, and the programs and folders that never ask. The whole page scrolls.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Flickable {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors

    objectName: "settings-page"
    clip: true
    contentWidth: width
    contentHeight: content.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: content
        width: page.width - 12
        spacing: 12

        Text {
            text: "Settings"
            textFormat: Text.PlainText
            color: page.colors.foreground
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Text {
            text: "Online lookups"
            textFormat: Text.PlainText
            color: page.colors.foreground
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "lookups-description"
            Layout.fillWidth: true
            Layout.maximumWidth: 720
            text: "Used by \"Verify this IP address\", \"Start a WHOIS query\", \"Look up port\" and \"Check this file\" in the context menus of the tables. {0} is replaced by the address, port or SHA-256. kesp sends nothing itself: your browser opens the address only when you choose a lookup, and local network addresses are never looked up."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: page.colors.muted_foreground
            font.pixelSize: 14
        }

        Repeater {
            model: page.model.lookupLabels
            delegate: ColumnLayout {
                id: lookup
                required property string modelData
                required property int index
                Layout.fillWidth: true
                Layout.maximumWidth: 720
                spacing: 2
                // The error follows the label on its line: coming and going, it moves nothing
                // below it (Save stays under the pointer).
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Text {
                        objectName: "lookup-label-" + lookup.index
                        text: lookup.modelData
                        textFormat: Text.PlainText
                        color: page.colors.foreground
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "lookup-error-" + lookup.index
                        visible: text.length > 0
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: page.model.lookupErrors[lookup.index]
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: page.colors.danger
                        font.pixelSize: 12
                        ToolTip.visible: truncated && errorPointer.hovered
                        ToolTip.text: text
                        HoverHandler { id: errorPointer }
                    }
                }
                KTextField {
                    objectName: "lookup-input-" + lookup.index
                    Layout.fillWidth: true
                    app: page.app
                    inputIndex: page.model.lookupInputs[lookup.index]
                }
            }
        }

        Row {
            spacing: 8
            KButton {
                objectName: "settings-save"
                colors: page.colors
                kind: "primary"
                text: "Save"
                onClicked: page.model.save()
            }
            KButton {
                objectName: "settings-reset"
                colors: page.colors
                text: "Reset to defaults"
                onClicked: page.model.reset()
            }
        }
        Text {
            objectName: "settings-file"
            Layout.fillWidth: true
            text: page.model.fileHint
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: page.colors.muted_foreground
            font.pixelSize: 12
        }

        Item { implicitHeight: 8 }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            spacing: 8
            Text {
                text: "Notification exceptions"
                textFormat: Text.PlainText
                color: page.colors.foreground
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 720
                text: "Programs and folders that never ask in profile Medium and are never learned. They stay blocked and appear on the Blocked page as before. A program path or a pattern like a wildcard rule: C:\\Games\\** covers the folder and everything below it. Also available as \"Never ask …\" in the menus of a notification."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.colors.muted_foreground
                font.pixelSize: 14
            }
            Text {
                objectName: "exceptions-empty"
                visible: page.model.noExceptions
                text: "No exceptions: every blocked program without a rule asks."
                textFormat: Text.PlainText
                color: page.colors.muted_foreground
                font.pixelSize: 14
            }
            Repeater {
                model: page.model.exceptions
                delegate: RowLayout {
                    id: entry
                    required property var rowData
                    required property int index
                    objectName: "exception-row-" + index
                    Layout.fillWidth: true
                    Layout.maximumWidth: 720
                    spacing: 8
                    PathLabel {
                        objectName: "exception-text-" + entry.index
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: entry.rowData.text
                        color: page.colors.foreground
                        font.pixelSize: 14
                    }
                    KButton {
                        objectName: "exception-remove-" + entry.index
                        colors: page.colors
                        kind: "ghost"
                        size: "xsmall"
                        text: "\u2715"
                        tip: "Remove: the program notifies again"
                        enabled: page.model.removeEnabled
                        onClicked: page.model.removeException(entry.rowData.text)
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.maximumWidth: 720
                spacing: 8
                KTextField {
                    objectName: "exception-input"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    app: page.app
                    inputIndex: page.model.exceptionInput
                }
                KButton {
                    objectName: "exception-add"
                    colors: page.colors
                    text: "Add"
                    enabled: page.model.addEnabled
                    onClicked: page.model.addException()
                }
            }
        }
    }
}
