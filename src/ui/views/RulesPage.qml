// The Rules page's body: the header with "New rule", the filter bar, the virtual list of rules
// and the details pane of the selected rule.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors
    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: list

    objectName: "rules-page"
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.fillWidth: true
            text: "Rules"
            textFormat: Text.PlainText
            color: page.colors.foreground
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        KButton {
            objectName: "rule-new"
            colors: page.colors
            kind: "primary"
            text: "New rule"
            enabled: page.model.newRuleEnabled
            onClicked: page.model.newRule()
        }
    }

    Flow {
        Layout.fillWidth: true
        spacing: 12

        KTextField {
            objectName: "rule-search"
            width: Math.max(180, Math.min(320, page.width))
            app: page.app
            inputIndex: 0
        }
        Row {
            spacing: 4
            Filter { objectName: "own-all"; text: "All"; chosen: page.model.owner === 0; onClicked: page.model.setOwner(0) }
            Filter { objectName: "own-kesp"; text: "kesp"; chosen: page.model.owner === 1; onClicked: page.model.setOwner(1) }
            Filter { objectName: "own-foreign"; text: "Foreign"; chosen: page.model.owner === 2; onClicked: page.model.setOwner(2) }
        }
        Row {
            spacing: 4
            Filter { objectName: "dir-any"; text: "Any"; chosen: page.model.direction === 2; onClicked: page.model.setDirection(2) }
            Filter { objectName: "dir-in"; text: "In"; chosen: page.model.direction === 0; onClicked: page.model.setDirection(0) }
            Filter { objectName: "dir-out"; text: "Out"; chosen: page.model.direction === 1; onClicked: page.model.setDirection(1) }
        }
        Row {
            spacing: 4
            Filter { objectName: "act-any"; text: "Any"; chosen: page.model.action === 2; onClicked: page.model.setAction(2) }
            Filter { objectName: "act-allow"; text: "Allow"; chosen: page.model.action === 0; onClicked: page.model.setAction(0) }
            Filter { objectName: "act-block"; text: "Block"; chosen: page.model.action === 1; onClicked: page.model.setAction(1) }
        }
        Filter {
            objectName: "origin-learned"
            text: "Learned"
            tip: "Only rules the learning mode created for signed programs"
            chosen: page.model.learnedOnly
            onClicked: page.model.toggleLearned()
        }
        Filter {
            objectName: "review-only"
            text: page.model.reviewLabel
            tip: "Only new or changed rules of other programs the rule guard reported"
            chosen: page.model.reviewOnly
            onClicked: page.model.toggleReview()
        }
        KButton {
            objectName: "review-accept-all"
            visible: page.model.acceptAllShown
            colors: page.colors
            text: "Accept all"
            tip: "Keep all reported rules as they are, e.g. after a Windows update"
            enabled: page.model.enabled
            onClicked: page.model.acceptAll()
        }
        SortMenu {
            objectName: "rules-sort"
            app: page.app
            table: "rules"
        }
        Text {
            objectName: "rule-count"
            height: 28
            verticalAlignment: Text.AlignVCenter
            text: page.model.countText
            textFormat: Text.PlainText
            color: page.colors.muted_foreground
            font.pixelSize: 14
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        color: "transparent"
        border.width: 1
        border.color: page.colors.border

        RowLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            ListView {
                id: list
                objectName: "rules"
                // The row the last request brought into view stays in view while the list's
                // height changes (the status line above it comes or goes), until the list is
                // moved by hand.
                property int keptInView: -1
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 0
                clip: true
                onHeightChanged: {
                    if (keptInView >= 0 && keptInView < count)
                        positionViewAtIndex(keptInView, ListView.Contain);
                }
                onMovementStarted: keptInView = -1
                model: page.model.rows
                cacheBuffer: 0

                Text {
                    objectName: "rules-empty"
                    visible: text.length > 0
                    x: 12
                    y: 12
                    width: list.width - 24
                    text: page.model.emptyText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.colors.muted_foreground
                    font.pixelSize: 14
                }
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                delegate: RuleRow {
                    id: ruleRow
                    width: ListView.view.width
                    colors: page.colors
                    onClicked: (row) => page.model.rowClicked(row)
                    onRightClicked: (row, x, y) => page.model.rowRightClicked(row, x, y)

                    RowReporter {
                        app: page.app
                        row: ruleRow
                        view: list
                        selected: ruleRow.selected
                    }
                }

                Connections {
                    target: page.model
                    function onScrollRequested() {
                        // Rows added in this redraw (a rule just saved) are laid out first.
                        list.forceLayout();
                        list.positionViewAtIndex(page.model.scrollIndex, ListView.Contain);
                        list.keptInView = page.model.scrollIndex;
                    }
                }
            }

            RuleDetails {
                Layout.fillHeight: true
                Layout.preferredWidth: Math.max(240, Math.min(380, parent.width * 0.4))
                model: page.model
                colors: page.colors
            }
        }
    }

    component Filter: KButton {
        property bool chosen: false
        colors: page.colors
        kind: chosen ? "primary" : "default"
    }
}
