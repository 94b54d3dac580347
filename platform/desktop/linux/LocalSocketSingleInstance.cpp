#include "platform/desktop/linux/LocalSocketSingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/desktop/linux/LocalPeer.h"
#include "platform/launcher/linux/ProcessAppLauncher.h"

namespace Vantrel::Platform {
namespace {

inline constexpr qint64 kMaxMessage = 8192;
inline constexpr int kConnectMs = 1000;
// A held lock with no socket yet is an instance still starting (the lock is
// taken before the toolkit, the socket after): it is given this long.
inline constexpr auto kStartingInstanceWait = std::chrono::seconds(2);
inline constexpr auto kStartingInstanceRetry = std::chrono::milliseconds(100);
// The running one answers from its main loop; one too busy to answer within
// this still reads the URL later, so the sender then takes it as handed over.
inline constexpr auto kAnswerWait = std::chrono::seconds(10);
inline constexpr char kTakenAnswer[] = "OK";
inline constexpr char kRefusedAnswer[] = "REFUSED ";

class LocalSocketSingleInstance : public SingleInstance {
 public:
  LocalSocketSingleInstance(std::vector<std::string> folders, std::string identifier)
      : folders_(std::move(folders)), identifier_(std::move(identifier)) {}

  ListenResult claim() override {
    if (!locks_.empty()) return {};
    if (folders_.empty()) return {ListenOutcome::Failed, "no private runtime folder"};
    // The locks decide, not the sockets: they are what AppLauncher::is_running
    // (the bridge) looks for, and they go with the process however it ends.
    std::vector<std::unique_ptr<SingleInstanceLock>> taken;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      std::string error;
      bool heldElsewhere = false;
      auto lock = acquire_single_instance_lock(identifier_, folders_[i], &error, &heldElsewhere);
      if (!lock) {
        if (heldElsewhere) runningIn_ = i;
        return {heldElsewhere ? ListenOutcome::AlreadyRunning : ListenOutcome::Failed, error};
      }
      taken.push_back(std::move(lock));
    }
    locks_ = std::move(taken);
    return {};
  }

  ListenResult listen(HandedURLHandler onURL) override {
    const ListenResult claimed = claim();
    if (claimed.outcome != ListenOutcome::Listening || !servers_.empty()) return claimed;
    for (const std::string& folder : folders_) {
      const QString path = socketPath(folder);
      auto server = std::make_unique<QLocalServer>();
      QLocalServer::removeServer(path);  // a socket left by an instance that died
      server->setSocketOptions(QLocalServer::UserAccessOption);
      if (!server->listen(path)) continue;  // the hand-over is lost there, nothing else
      QLocalServer* raw = server.get();
      QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, onURL] { accept(*raw, onURL); });
      servers_.push_back(std::move(server));
    }
    return claimed;
  }

  HandOverResult sendToRunningInstance(const std::string& url) override {
    if (static_cast<qint64>(url.size()) >= kMaxMessage) return {};  // the first would refuse it
    // Beside the lock found held first: that is where the running one listens.
    std::vector<std::string> order;
    if (runningIn_ < folders_.size()) order.push_back(folders_[runningIn_]);
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      if (i != runningIn_) order.push_back(folders_[i]);
    }
    const bool starting = runningIn_ < folders_.size();
    const auto deadline = std::chrono::steady_clock::now() + kStartingInstanceWait;
    while (true) {
      for (const std::string& folder : order) {
        HandOverResult result = handOver(folder, url);
        if (result.outcome != HandOverOutcome::NotHanded) return result;
      }
      if (!starting || std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(kStartingInstanceRetry);
    }
  }

 private:
  QString socketPath(const std::string& folder) const {
    return QString::fromStdString(folder + "/" + identifier_ + ".socket");
  }

  HandOverResult handOver(const std::string& folder, const std::string& url) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder));
    if (!socket.waitForConnected(kConnectMs)) return {};
    QByteArray line = QByteArray::fromStdString(url).replace('\n', ' ') + "\n";
    socket.write(line);
    socket.waitForBytesWritten(kConnectMs);
    // Its answer line, or the end of the connection from an instance that gives none.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!socket.canReadLine()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !socket.waitForReadyRead(static_cast<int>(left.count()))) break;
      if (socket.bytesAvailable() > kMaxMessage) break;
    }
    const QByteArray answer = socket.canReadLine() ? socket.readLine(kMaxMessage + 1).trimmed() : QByteArray();
    socket.abort();
    if (answer.startsWith(kRefusedAnswer)) {
      return {HandOverOutcome::Refused, answer.mid(static_cast<qsizetype>(sizeof kRefusedAnswer) - 1).toStdString()};
    }
    return {HandOverOutcome::Taken};
  }

  static void accept(QLocalServer& server, const HandedURLHandler& onURL) {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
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
        const QPointer<QLocalSocket> alive(socket);
        const std::string refusal = !line.isEmpty() && onURL ? onURL(line.toStdString()) : std::string();
        if (!alive) return;
        if (!line.isEmpty()) {
          // A sender from before answers has gone already; writing to it fails quietly.
          socket->write(refusal.empty() ? QByteArray(kTakenAnswer) + "\n"
                                        : kRefusedAnswer + QByteArray::fromStdString(refusal).replace('\n', ' ') + "\n");
        }
        socket->disconnectFromServer();
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  std::vector<std::string> folders_;
  std::string identifier_;
  std::vector<std::unique_ptr<SingleInstanceLock>> locks_;
  std::vector<std::unique_ptr<QLocalServer>> servers_;
  std::size_t runningIn_ = SIZE_MAX;  // where claim() found another instance's lock
};

}  // namespace

std::unique_ptr<SingleInstance> makeSingleInstance(std::vector<std::string> folders, std::string identifier) {
  return std::make_unique<LocalSocketSingleInstance>(std::move(folders), std::move(identifier));
}

}  // namespace Vantrel::Platform
