// "signed: {}" on the success tint or "not signed" on the warning tint: from the file once the
// store has read it, else from the signer the caller reports.
import QtQuick

Rectangle {
    id: root

    property string path
    property string signer
    property bool hasSigner: false
    readonly property var badge: kespPrograms.signature(root.path, root.signer, root.hasSigner,
                                                        kespPrograms.revision)
    readonly property string text: badge[0]

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 4
    radius: 2
    color: badge[1] === "success" ? Theme.successTint : Theme.warningTint

    Text {
        id: label
        anchors.centerIn: parent
        text: root.badge[0]
        textFormat: Text.PlainText
        color: Theme.foreground
        font.pixelSize: Theme.extraSmallTextSize
    }
}
