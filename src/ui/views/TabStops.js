// Which controls Tab stops at. A table is one stop: its rows go by the arrow keys and what their
// buttons do by the row menu, so a control inside an item that says `tableRow: true` is none.
.pragma library

function inTableRow(item) {
    for (let p = item ? item.parent : null; p; p = p.parent)
        if (p.tableRow === true) return true;
    return false;
}
