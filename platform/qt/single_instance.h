// One converter per user session: the first start holds a lock file and
// listens on a local socket beside it, both in the user's runtime folder; a
// later start finds the lock taken, asks the first to come forward and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace pravik::qt {

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  // folder: where the lock and the socket live; empty: the runtime folder
  // ($XDG_RUNTIME_DIR).
  explicit TSingleInstance(const QString& folder = {});
  ~TSingleInstance() override;

  // True when this is the first instance; it then listens for later ones.
  bool Acquire();
  // A later instance: asks the first one to come forward. False when none answered.
  bool ActivateRunning();

 signals:
  // A later instance asked for the running window.
  void Activated();

 private:
  QString lockPath_, socketPath_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace pravik::qt
