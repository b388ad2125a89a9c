// Wraps a program element with its details card: the card opens when the pointer has rested on
// it for 600 ms and closes 300 ms after it left; leaving earlier opens none.
import QtQuick
import QtQuick.Controls

Item {
    id: root

    property string path
    property string title
    property bool compact: false
    // Made at its first opening: every row of a long list carries a hover.
    property Popup card: null
    readonly property bool cardOpen: card !== null && card.opened
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    // The pointer arrived or left; the window's hover handling and tests call these.
    function enter() {
        closeTimer.stop();
        if (root.path.length === 0) return;  // no program, no card
        if (!root.cardOpen) openTimer.restart();
    }
    function leave() {
        openTimer.stop();
        if (root.cardOpen) closeTimer.restart();
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    HoverHandler {
        id: hover
        onHoveredChanged: hovered ? root.enter() : root.leave()
    }
    Timer {
        id: openTimer
        interval: 600
        onTriggered: {
            if (root.card === null) root.card = cardComponent.createObject(root);
            root.card.open();
        }
    }
    Timer {
        id: closeTimer
        interval: 300
        onTriggered: if (root.card !== null) root.card.close()
    }
    Component {
        id: cardComponent
        Popup {
            y: root.height + 4
            padding: 8
            closePolicy: Popup.CloseOnEscape
            background: Rectangle {
                color: Theme.background
                border.width: 1
                border.color: Theme.border
                radius: 4
            }
            // The popup takes the card's own width, not its narrower implicit one.
            contentWidth: details.width
            contentHeight: details.implicitHeight
            ProgramDetailsCard {
                id: details
                objectName: root.objectName.length > 0 ? root.objectName + "-card" : ""
                path: root.path
                title: root.title
                compact: root.compact
            }
        }
    }
}
