#include "ui/window/no_network.hpp"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace kesp::ui::window {

namespace {

class RefusingManager final : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* outgoing) override {
    QNetworkRequest local(request);
    local.setUrl(allowed_url(request.url()));
    return QNetworkAccessManager::createRequest(op, local, outgoing);
  }
};

}  // namespace

QUrl allowed_url(const QUrl& url) {
  if (url.scheme() == QLatin1String("qrc")) return url;
  return QUrl(QStringLiteral("qrc:/kesp/no-network"));
}

QNetworkAccessManager* NoNetworkFactory::create(QObject* parent) {
  auto* manager = new RefusingManager(parent);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  return manager;
}

}  // namespace kesp::ui::window
