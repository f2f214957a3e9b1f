#include "platform/qt/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace pravik::qt {

namespace {
constexpr char kActivate[] = "activate\n";
}

TSingleInstance::TSingleInstance(const QString& folder) {
  const QString dir = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : folder;
  lockPath_ = QDir(dir).filePath("pravik-convert.lock");
  socketPath_ = QDir(dir).filePath("pravik-convert.socket");
}

TSingleInstance::~TSingleInstance() {
  // The socket goes before the lock: a start that wins the lock next must
  // not find a socket nobody listens on.
  server_.reset();
}

bool TSingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(lockPath_);
  // A lock left by a converter that crashed names a process that is gone:
  // QLockFile takes it over.
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socketPath_);  // a socket file left by a crash
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (client->readAll().contains("activate")) emit Activated();
        client->disconnectFromServer();
      });
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    }
  });
  server_->listen(socketPath_);  // without it the instance still runs, just not reachable
  return true;
}

bool TSingleInstance::ActivateRunning() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(2000)) return false;
  socket.write(kActivate);
  const bool sent = socket.waitForBytesWritten(2000);
  socket.waitForDisconnected(500);
  return sent;
}

}  // namespace pravik::qt
