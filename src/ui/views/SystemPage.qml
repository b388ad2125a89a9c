// The System page: the Windows service kesp with its actions, the MCP access of AI agents and
// their registration with Claude Code and Claude Desktop.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Flickable {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    readonly property var view: model.view

    objectName: "system-page"
    contentWidth: width
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    component Para: Text {
        width: Math.min(parent ? parent.width : 720, 720)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: page.colors.muted_foreground
    }
    component Labelled: Row {
        id: labelled
        property string caption
        default property alias content: value.data
        width: Math.min(parent ? parent.width : 720, 720)
        spacing: 12
        Text {
            width: 120
            text: labelled.caption
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: page.colors.muted_foreground
        }
        Column {
            id: value
            width: labelled.width - 132
            spacing: 4
        }
    }
    component Value: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: page.colors.foreground
    }
    component PageButton: KButton {
        required property var modelData
        objectName: modelData.id
        colors: page.colors
        text: modelData.label
        tip: modelData.tooltip
        enabled: modelData.enabled
        kind: modelData.selected ? "primary" : "default"
        onClicked: page.model.click(modelData.id)
    }

    Column {
        id: column
        width: page.width - 12
        spacing: 12

        Text {
            text: "System"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: page.colors.foreground
        }

        Column {
            spacing: 8
            width: parent.width
            SectionTitle { text: "Service"; font.pixelSize: 16; color: page.colors.foreground }
            Para {
                text: "The Windows service kesp applies the rules and keeps running without this window. Starting, stopping and the start type need administrator rights: Windows asks for confirmation."
            }
            Para {
                objectName: "system-dev-warning"
                visible: page.view.development
                text: page.view.developmentWarning
                color: page.colors.warning_text
            }
            Labelled {
                caption: "State"
                Value {
                    objectName: "system-state"
                    text: page.view.state
                    color: page.colors[page.view.stateTone]
                }
            }
            Labelled {
                visible: page.view.startType.length > 0
                caption: "Start type"
                Value { objectName: "system-start-type"; text: page.view.startType }
            }
            Labelled {
                visible: page.view.program.length > 0
                caption: "Program"
                Para { objectName: "system-program"; text: page.view.program }
            }
            Labelled {
                caption: "Version"
                Value { objectName: "system-version"; text: page.view.version }
            }
            Para {
                objectName: "system-cli-missing"
                visible: page.view.cliMissing.length > 0
                text: page.view.cliMissing
                color: page.colors.warning_text
            }
            Flow {
                objectName: "system-actions"
                visible: page.view.actionsBlock && page.view.cliMissing.length === 0
                width: parent.width
                spacing: 8
                Repeater {
                    model: page.view.serviceButtons
                    PageButton {}
                }
                Item { width: 16; height: 1; visible: page.view.typeButtonsShown }
                Text {
                    visible: page.view.typeButtonsShown
                    height: 28
                    verticalAlignment: Text.AlignVCenter
                    text: "Start type"
                    font.pixelSize: 12
                    color: page.colors.muted_foreground
                }
                Repeater {
                    model: page.view.typeButtons
                    PageButton {}
                }
            }
            Para {
                objectName: "system-waiting"
                visible: page.view.waiting.length > 0
                text: page.view.waiting
            }
        }

        Column {
            spacing: 8
            width: parent.width
            SectionTitle { text: "AI agents (MCP)"; font.pixelSize: 16; color: page.colors.foreground }
            Para {
                text: "kesp-mcp lets AI agents such as Claude read kesp and, if you allow it, change kesp's own rules. Agents never get administrator rights through it."
            }
            Labelled {
                caption: "Access"
                Row {
                    spacing: 4
                    Repeater {
                        model: page.view.accessButtons
                        PageButton {}
                    }
                }
                Para { objectName: "mcp-access-text"; text: page.view.accessText }
            }
            Para {
                objectName: "system-server-missing"
                visible: page.view.serverMissing.length > 0
                text: page.view.serverMissing
                color: page.colors.warning_text
            }
            Repeater {
                model: page.view.cards
                Labelled {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: modelData.id
                    caption: modelData.label
                    Text {
                        objectName: card.modelData.id + "-state"
                        text: card.modelData.state
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: card.modelData.registered ? page.colors.success
                                                         : page.colors.foreground
                    }
                    Row {
                        spacing: 8
                        KButton {
                            objectName: card.modelData.id + "-add"
                            colors: page.colors
                            text: card.modelData.addLabel
                            tip: card.modelData.addTooltip
                            enabled: card.modelData.addEnabled
                            onClicked: page.model.changeClient(card.index, true)
                        }
                        KButton {
                            objectName: card.modelData.id + "-remove"
                            colors: page.colors
                            text: "Remove"
                            enabled: card.modelData.removeEnabled
                            onClicked: page.model.changeClient(card.index, false)
                        }
                    }
                    Para {
                        visible: card.modelData.note.length > 0
                        text: card.modelData.note
                    }
                }
            }
            Labelled {
                caption: "Other clients"
                Para { text: "A stdio MCP server; the command and a JSON entry:" }
                CommandBox {
                    width: parent.width
                    colors: page.colors
                    command: page.view.command
                    copyTo: function(text) { page.model.copy(text); }
                }
                CommandBox {
                    width: parent.width
                    colors: page.colors
                    command: page.view.jsonEntry
                    copyTo: function(text) { page.model.copy(text); }
                }
            }
            Row {
                spacing: 8
                KButton {
                    objectName: "clients-refresh"
                    colors: page.colors
                    text: "Check again"
                    enabled: page.view.clientsRefreshEnabled
                    onClicked: page.model.checkClients()
                }
            }
            Para {
                text: "Uninstalling kesp does not remove these registrations; remove them here first."
            }
        }
    }
}
