#include "platform/desktop/linux/LocalSocketSingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/desktop/linux/LocalPeer.h"
#include "platform/launcher/linux/ProcessAppLauncher.h"

namespace Vantrel::Platform {
namespace {

inline constexpr qint64 kMaxMessage = 8192;
inline constexpr int kConnectMs = 1000;

class LocalSocketSingleInstance : public SingleInstance {
 public:
  LocalSocketSingleInstance(std::string folder, std::string identifier)
      : folder_(std::move(folder)),
        identifier_(std::move(identifier)),
        path_(folder_.empty() ? QString() : QString::fromStdString(folder_ + "/" + identifier_ + ".socket")) {}

  ListenResult listen(std::function<void(const std::string&)> onURL) override {
    if (path_.isEmpty()) return {};  // no private folder: run without the hand-over
    // The lock decides, not the socket: it is what AppLauncher::is_running
    // (the bridge) looks for, and it goes with the process however it ends.
    std::string error;
    bool heldElsewhere = false;
    lock_ = acquire_single_instance_lock(identifier_, folder_, &error, &heldElsewhere);
    if (!lock_) return {heldElsewhere ? ListenOutcome::AlreadyRunning : ListenOutcome::Failed, error};
    QLocalServer::removeServer(path_);  // a socket left by an instance that died
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) return {};
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this, onURL] {
      while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!localPeerIsUs(*socket)) {
          socket->deleteLater();
          continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onURL] {
          if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxMessage) socket->abort();
            return;
          }
          QByteArray line = socket->readLine(kMaxMessage + 1);
          if (!line.endsWith('\n')) {  // longer than a message may be: refused, not cut short
            socket->abort();
            return;
          }
          line = line.trimmed();
          socket->disconnectFromServer();
          if (!line.isEmpty() && onURL) onURL(line.toStdString());
        });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return {};
  }

  bool sendToRunningInstance(const std::string& url) override {
    if (path_.isEmpty()) return false;
    if (static_cast<qint64>(url.size()) >= kMaxMessage) return false;  // the first would refuse it
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kConnectMs)) return false;
    QByteArray line = QByteArray::fromStdString(url).replace('\n', ' ') + "\n";
    socket.write(line);
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    return true;
  }

 private:
  std::string folder_;
  std::string identifier_;
  QString path_;
  std::unique_ptr<SingleInstanceLock> lock_;
  QLocalServer server_;
};

}  // namespace

std::unique_ptr<SingleInstance> makeSingleInstance(std::string folder, std::string identifier) {
  return std::make_unique<LocalSocketSingleInstance>(std::move(folder), std::move(identifier));
}

}  // namespace Vantrel::Platform
