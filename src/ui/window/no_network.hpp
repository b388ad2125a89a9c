// The QML engine reaches no network: every request of its network access (an image source, a
// link in rich text, XMLHttpRequest) is turned into a read of a resource that does not exist,
// so text from the service or a file can neither fetch an address nor tell one it was shown.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace kesp::ui::window {

class NoNetworkFactory final : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager* create(QObject* parent) override;
};

// What the engine's access manager makes of `url`: the program's own resources stay, every
// other address becomes the missing resource.
[[nodiscard]] QUrl allowed_url(const QUrl& url);

}  // namespace kesp::ui::window
