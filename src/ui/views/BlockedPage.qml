// The Blocked page's body: the open notifications waiting for a decision, then the connections
// the firewall blocked in the last 7 days with their sort, or the notice that says why there are
// none.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: page

    required property QtObject app
    required property QtObject model
    readonly property var colors: app.colors

    // Where the tables' focus lies (Main.qml).
    readonly property Item keysView: notes.count > 0 && noteBox.visible ? notes : list

    objectName: "blocked-page"
    spacing: 8

    // The blocked row under a resting pointer keeps its place on the screen when rows arrive
    // above it or the waiting box opens: the list scrolls by what moved, with room added at its
    // end while it is too short to. Taken when the pointer moves or the user scrolls; dropped when
    // the pointer leaves the list, which then shows its newest rows again if it showed them
    // before.
    property string anchorKey: ""
    property real anchorTop: 0  // the row's top in the page
    property real anchorSlack: 0
    property real anchorHead: 0
    property bool anchorFromTop: false
    property bool newerAbove: false  // the anchor keeps newer rows out of sight
    property point anchorPointer: Qt.point(-1, -1)
    property int anchorNoteRows: 0  // the waiting box's rows when the anchor was taken

    // The rows the waiting box shows: up to four, fewer in a short window, so that the blocked
    // connections below keep room for a few rows of their own. While a blocked row is anchored,
    // no more than keep the list's top above that row: several programs at once would push
    // the list under the pointer; the rest show once the pointer leaves.
    readonly property int noteRowHeight: 56
    readonly property int noteRows: {
        const natural = Math.min(page.model.noteCount, 4,
                                 Math.max(1, Math.floor((page.height - 300) / noteRowHeight)));
        if (anchorKey === "")
            return natural;
        // The list's top without the box, and what the box takes besides its rows.
        const bare = titleRow.height + (offLine.visible ? offLine.height + page.spacing : 0)
                     + descriptionRow.height + 2 * page.spacing;
        const chrome = boxTitle.implicitHeight + 2 + page.spacing;
        const fit = Math.floor((anchorTop - bare - chrome) / noteRowHeight);
        return Math.min(natural, Math.max(fit, anchorNoteRows));
    }

    function takeAnchor() {
        const rows = noteBox.visible ? noteRows : 0;
        anchorKey = "";
        if (!listPointer.hovered)
            return;
        const p = listPointer.point.scenePosition;
        const at = list.mapFromItem(null, p.x, p.y);
        const row = list.itemAt(at.x + list.contentX, at.y + list.contentY);
        if (!row || row.rowKey === undefined)
            return;
        anchorNoteRows = rows;
        anchorKey = row.rowKey;
        anchorTop = row.mapToItem(page, 0, 0).y;
        anchorFromTop = newerAbove || list.contentY <= list.originY + 0.5;
    }
    function keepAnchor() {
        if (anchorKey === "")
            return;
        const at = page.model.rows.rowOf(anchorKey);
        if (at < 0) {
            anchorKey = "";
            return;
        }
        const rowHeight = 52;
        const listTop = list.mapToItem(page, 0, 0).y;
        // Where the first row must stand above the view's top; below it (what stood above the
        // list went) the room comes from above the first row.
        const want = at * rowHeight - (anchorTop - listTop);
        const head = Math.max(0, -want);
        if (head !== anchorHead) {
            anchorHead = head;
            list.forceLayout();
        }
        anchorSlack = Math.max(0, want + list.height - list.count * rowHeight);
        list.contentY = list.originY + head + want;
        newerAbove = anchorFromTop && want > 0.5;
    }
    function dropAnchor() {
        const held = anchorKey !== "";
        anchorKey = "";
        anchorSlack = 0;
        anchorHead = 0;
        if (held && anchorFromTop)
            list.positionViewAtBeginning();
        else
            list.returnToBounds();
    }

    RowLayout {
        id: titleRow
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "blocked-title"
            Layout.fillWidth: true
            text: "Blocked connections"
            textFormat: Text.PlainText
            color: page.colors.foreground
            font.pixelSize: 18
            font.bold: true
        }
    }

    Text {
        id: offLine
        objectName: "notifications-off"
        visible: page.model.notesState === "off"
        Layout.fillWidth: true
        text: "Notifications are off: blocked programs without a rule do not ask."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: page.colors.muted_foreground
        font.pixelSize: 14
    }

    Rectangle {
        id: noteBox
        objectName: "notification-box"
        visible: page.model.notesState === "box" && page.noteRows > 0
        Layout.fillWidth: true
        implicitHeight: visible ? boxColumn.implicitHeight + 2 : 0
        color: "transparent"
        border.width: 1
        border.color: page.colors.warning
        clip: true

        ColumnLayout {
            id: boxColumn
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0
            Rectangle {
                id: boxTitle
                Layout.fillWidth: true
                implicitHeight: title.implicitHeight + 8
                color: page.colors.warning_tint
                Text {
                    id: title
                    objectName: "notification-title"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    width: parent.width - 16
                    text: page.model.notesTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: page.colors.foreground
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }
            ListView {
                id: notes
                objectName: "notification-list"
                Layout.fillWidth: true
                Layout.preferredHeight: page.noteRows * page.noteRowHeight
                clip: true
                model: page.model.notes
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                delegate: NotificationRow {
                    id: noteRow
                    width: ListView.view.width
                    colors: page.colors
                    model: page.model

                    RowReporter {
                        app: page.app
                        row: noteRow
                        view: notes
                        selected: noteRow.selected
                    }
                }
            }
        }
    }

    RowLayout {
        id: descriptionRow
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "blocked-description"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
            text: page.model.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: page.colors.muted_foreground
            font.pixelSize: 14
        }
        RowLayout {
            spacing: 4
            KButton {
                id: sortButton
                objectName: "sort-menu-blocked"
                colors: page.colors
                text: page.model.sortLabel + " ▾"
                onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
            }
            KButton {
                objectName: "sort-dir-blocked"
                colors: page.colors
                kind: "ghost"
                text: page.model.sortDesc ? "↓" : "↑"
                tip: page.model.sortDesc ? "Descending: click for ascending"
                                         : "Ascending: click for descending"
                enabled: page.model.sortStored
                onClicked: page.model.flipSort()
            }
        }
    }

    Text {
        objectName: "blocked-loading"
        visible: page.model.listState === "loading"
        text: "Loading…"
        textFormat: Text.PlainText
        color: page.colors.muted_foreground
        font.pixelSize: 14
    }
    Text {
        objectName: "blocked-empty"
        visible: page.model.listState === "empty"
        text: "No blocked connections recorded in the last 7 days."
        textFormat: Text.PlainText
        color: page.colors.muted_foreground
        font.pixelSize: 14
    }
    Rectangle {
        objectName: "blocked-notice"
        visible: page.model.listState === "notice"
        Layout.fillWidth: true
        implicitHeight: visible ? notice.implicitHeight + 24 : 0
        color: page.colors.warning_tint
        ColumnLayout {
            id: notice
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            Text {
                objectName: "blocked-notice-0"
                Layout.fillWidth: true
                text: "Blocked-connection events are not available, so this list stays empty."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.colors.foreground
                font.pixelSize: 14
            }
            Text {
                objectName: "blocked-notice-1"
                Layout.fillWidth: true
                text: "Enable the audit policy \"Filtering Platform Connection\" (Failure) in an elevated shell:"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: page.colors.foreground
                font.pixelSize: 14
            }
            TextEdit {
                objectName: "blocked-notice-2"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                text: "auditpol /set /subcategory:\"{0CCE9226-69AE-11D9-BED3-505054503030}\" /failure:enable"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                color: page.colors.foreground
                font.family: kespFixedFont
                font.pixelSize: 13
            }
        }
    }
    Rectangle {
        visible: page.model.listState === "list"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 0
        color: "transparent"
        border.width: 1
        border.color: page.colors.border
        onYChanged: page.keepAnchor()

        HoverHandler {
            id: listPointer
            // Items that move under a resting pointer send hover events too: only a pointer
            // that moved takes a new anchor.
            onPointChanged: {
                const p = point.scenePosition;
                if (p.x === page.anchorPointer.x && p.y === page.anchorPointer.y)
                    return;
                page.anchorPointer = p;
                page.takeAnchor();
            }
            // A list that moves under the pointer can leave it for a moment: only a pointer
            // that stays away drops the anchor.
            onHoveredChanged: {
                if (hovered)
                    leaving.stop();
                else
                    leaving.restart();
            }
        }
        Timer {
            id: leaving
            interval: 250
            onTriggered: {
                if (listPointer.hovered)
                    return;
                page.anchorPointer = Qt.point(-1, -1);
                page.dropAnchor();
            }
        }

        ListView {
            id: list
            objectName: "blocked-list"
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: page.model.rows
            cacheBuffer: 104
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            header: Item {
                width: 1
                height: page.anchorHead
            }
            footer: Item {
                width: 1
                height: page.anchorSlack
            }
            onHeightChanged: page.keepAnchor()
            onCountChanged: page.keepAnchor()
            // The user's own scrolling takes the row now under the pointer.
            onMovementStarted: page.anchorKey = ""
            onMovementEnded: page.takeAnchor()
            onContentYChanged: {
                if (contentY <= originY + 0.5)
                    page.newerAbove = false;
            }
            delegate: BlockedRow {
                id: blockedRow
                width: ListView.view.width
                colors: page.colors
                model: page.model

                RowReporter {
                    app: page.app
                    row: blockedRow
                    view: list
                    selected: blockedRow.selected
                }
            }
        }

        // The rows that arrived above the anchored ones are announced, not shown under the
        // pointer; a click shows them.
        KButton {
            objectName: "blocked-newer"
            visible: page.newerAbove
            anchors.top: parent.top
            anchors.topMargin: 4
            anchors.horizontalCenter: parent.horizontalCenter
            colors: page.colors
            kind: "primary"
            text: "▲ Newer rows"
            tip: "Show the newest blocked connections"
            onClicked: {
                page.anchorKey = "";
                page.anchorSlack = 0;
                page.anchorHead = 0;
                list.positionViewAtBeginning();
                page.takeAnchor();
            }
        }
    }
    // Takes the free height while the list does not.
    Item {
        visible: page.model.listState !== "list"
        Layout.fillHeight: true
    }

    Connections {
        target: page.model.rows
        function onModelReset() {
            page.keepAnchor();
            Qt.callLater(page.keepAnchor);
        }
        function onRowsInserted() {
            page.keepAnchor();
            Qt.callLater(page.keepAnchor);
        }
        function onRowsRemoved() {
            page.keepAnchor();
            Qt.callLater(page.keepAnchor);
        }
    }

    Connections {
        target: page.model
        function onScrollRequested() {
            const view = page.model.scrollList === 0 ? notes : list;
            view.positionViewAtIndex(page.model.scrollIndex, ListView.Contain);
            page.takeAnchor();
        }
    }

    Menu {
        id: sortMenu
        objectName: "sort-menu-blocked-menu"
        Instantiator {
            model: page.model.sortEntries
            delegate: MenuItem {
                required property int index
                required property string modelData
                objectName: "sort-menu-blocked-" + index
                // The entry of the stored sort carries the check mark.
                text: (page.model.sortChecked === index ? "✓ " : "") + modelData
                onTriggered: page.model.chooseSort(index)
            }
            onObjectAdded: (index, object) => sortMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => sortMenu.removeItem(object)
        }
    }
}
