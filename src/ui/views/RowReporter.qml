import QtQuick

// Inside a row: while the row is selected it leaves its bounds in the window with the app, or
// none while it is not wholly inside its view, so a menu opened from the keys opens beside it,
// and how many such rows the view shows, the keys' page.
Item {
    id: reporter
    required property var app
    required property Item row
    required property Flickable view
    property bool selected: false
    property bool reporting: false

    function clear() {
        const w = reporter.row.Window.window;
        reporting = false;
        if (w) reporter.app.selectedRowBounds(0, 0, 0, 0, w.width, w.height);
    }
    function report() {
        const w = reporter.row.Window.window;
        if (!w) return;
        if (!reporter.selected) {
            if (reporter.reporting) reporter.clear();
            return;
        }
        reporting = true;
        const r = reporter.row;
        const inView = r.mapToItem(reporter.view, 0, 0);
        const shown = r.visible && inView.y >= 0 && inView.y + r.height <= reporter.view.height;
        const at = r.mapToItem(null, 0, 0);
        // Page Up and Page Down move by the rows that fit in this view.
        const page = r.height > 0 ? Math.max(1, Math.floor(reporter.view.height / r.height)) : 0;
        if (shown)
            reporter.app.selectedRowBounds(at.x, at.y, r.width, r.height, w.width, w.height, page);
        else
            reporter.app.selectedRowBounds(0, 0, 0, 0, w.width, w.height, page);
    }

    Component.onCompleted: report()
    onSelectedChanged: report()
    Connections {
        target: reporter.row
        function onYChanged() { reporter.report(); }
        function onVisibleChanged() { reporter.report(); }
    }
    Connections {
        target: reporter.view
        function onContentYChanged() { reporter.report(); }
        function onHeightChanged() { reporter.report(); }
    }
    // The list may have moved in the window since (nothing above tells a row so).
    Connections {
        target: reporter.app
        function onRowBoundsWanted() { reporter.report(); }
    }
}
