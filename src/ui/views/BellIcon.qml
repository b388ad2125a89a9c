// A bell, crossed out for "off".
import QtQuick

Canvas {
    id: bell

    property color ink: "black"
    property bool crossed: false

    width: 16
    height: 16
    onInkChanged: requestPaint()
    onCrossedChanged: requestPaint()

    onPaint: {
        const c = getContext("2d");
        c.reset();
        c.strokeStyle = ink;
        c.fillStyle = ink;
        c.lineWidth = 1.4;
        c.beginPath();
        c.moveTo(3, 12);
        c.lineTo(13, 12);
        c.lineTo(12, 10.5);
        c.lineTo(12, 7);
        c.arc(8, 7, 4, 0, Math.PI, true);
        c.lineTo(4, 10.5);
        c.closePath();
        c.stroke();
        c.beginPath();
        c.arc(8, 13.5, 1.5, 0, Math.PI, false);
        c.fill();
        if (crossed) {
            c.beginPath();
            c.moveTo(2, 2);
            c.lineTo(14, 14);
            c.stroke();
        }
    }
}
