/*
 * Listens on a local socket, takes one framed command from each connection and writes one framed
 * reply. listen() stores the handler and starts the server; accept() checks the peer's user id and
 * hooks up read(), which runs as bytes arrive until a whole frame is there, then decodes it, calls
 * the handler and closes. After listen() the work is done from the Qt event loop, so a slow
 * handler holds up the other connections.
 */
#include "platform/desktop/linux/LocalSocketScriptServer.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "platform/desktop/linux/LocalPeer.h"

namespace Vantrel::Platform {
namespace {

class LocalSocketScriptServer : public ScriptCommandServer {
 public:
  LocalSocketScriptServer(std::string folder, std::string identifier)
      : path_(folder.empty() ? QString() : QString::fromStdString(scriptSocketPath(folder, identifier))) {}

  bool listen(std::function<ScriptReply(const ScriptCommand&)> handler) override {
    if (path_.isEmpty()) return false;
    handler_ = std::move(handler);
    // A socket file left by a process that died would make listen() fail.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) return false;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
      while (QLocalSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
    return true;
  }

 private:
  void accept(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const std::optional<unsigned> uid = localPeerUid(*socket);
    if (!uid || *uid != ::getuid()) {  // refused unread
      socket->abort();
      socket->deleteLater();
      return;
    }
    // The time runs from the accept and later bytes do not renew it; with the socket as context,
    // the timer goes when the socket does.
    QTimer::singleShot(kScriptReadTimeout, socket, [socket] { socket->abort(); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, peer = *uid] { read(socket, peer); });
  }

  void read(QLocalSocket* socket, unsigned peer) {
    if (socket->bytesAvailable() < static_cast<qint64>(kScriptFrameHeader)) return;
    // Peeked, not read, so the header is still there to measure again when the body comes in
    // pieces.
    const QByteArray header = socket->peek(kScriptFrameHeader);
    const std::size_t length = scriptFrameLength(header.constData());
    // An oversized frame is dropped on its header alone, without waiting for the body.
    if (length > kMaxScriptFrame) {
      socket->abort();
      return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(kScriptFrameHeader + length)) return;
    socket->read(kScriptFrameHeader);
    const QByteArray body = socket->read(static_cast<qint64>(length));
    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);  // one command per connection
    ScriptReply reply;
    if (std::optional<ScriptCommand> command = decodeScriptCommand(body.toStdString())) {
      command->peerUid = peer;
      reply = handler_ ? handler_(*command) : ScriptReply{kScriptErrorNotUnderstood, "No command is understood."};
    } else {
      reply = {kScriptErrorUnreadable, "The command could not be read."};
    }
    socket->write(QByteArray::fromStdString(scriptFrame(encodeScriptReply(reply))));
    socket->disconnectFromServer();  // after the reply is written
  }

  QString path_;
  std::function<ScriptReply(const ScriptCommand&)> handler_;
  // Declared last, so it is destroyed first, with its child sockets, while the handler_ their
  // callbacks use still exists.
  QLocalServer server_;
};

}  // namespace

std::unique_ptr<ScriptCommandServer> makeScriptCommandServer(std::string folder, std::string identifier) {
  return std::make_unique<LocalSocketScriptServer>(std::move(folder), std::move(identifier));
}

}  // namespace Vantrel::Platform
