#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/desktop/linux/LocalSocketSingleInstance.h"

namespace Vantrel::Platform {
namespace {

inline constexpr qint64 kMaxMessage = 8192;
inline constexpr int kConnectMs = 1000;

bool peerIsUs(QLocalSocket* socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
         cred.uid == ::getuid();
}

class LocalSocketSingleInstance : public SingleInstance {
 public:
  LocalSocketSingleInstance(std::string folder, std::string name)
      : path_(folder.empty() ? QString() : QString::fromStdString(folder + "/" + name)) {}

  bool listen(std::function<void(const std::string&)> onURL) override {
    if (path_.isEmpty()) return true;  // no private folder: run without the hand-over
    if (sendToRunningInstance("")) return false;
    QLocalServer::removeServer(path_);  // a socket left by an instance that died
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) return true;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this, onURL] {
      while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peerIsUs(socket)) {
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
    return true;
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
  QString path_;
  QLocalServer server_;
};

}  // namespace

std::unique_ptr<SingleInstance> makeSingleInstance(std::string folder, std::string name) {
  return std::make_unique<LocalSocketSingleInstance>(std::move(folder), std::move(name));
}

}  // namespace Vantrel::Platform
