// TmainDlg's window on Linux, Qt 6 Widgets: the same controls, captions and
// behaviour as the Windows window, laid out by Qt's layouts. The batch runs on
// a worker thread; every port call it makes reaches the widgets on the
// interface thread (reads and questions wait for the answer, progress and
// status are posted), so the window repaints and Cancel acts at once.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/choices.h"
#include "app/main.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;

namespace pravik::qt {

class TSizePage;

inline constexpr char kWindowCaption[] = "Pravik Image Converter";
inline constexpr char kWebSite[] = "https://example.org/pravik/";  // the product's page, to be set before release
inline constexpr char kLinkText[] = "Pravik Image Converter on the web";

class TMainWindow : public QWidget {
  Q_OBJECT

 public:
  TMainWindow();
  ~TMainWindow() override;

  // Start-up with the files the program was given (absolute paths): shows
  // the window, or without files requests the end and returns false.
  bool OpenFiles(const std::vector<std::string>& paths);
  // A second start asked for the running window.
  void BringToFront();
  // Places the window at the pointer, moved onto the screen (where the
  // desktop lets a program place its windows: X11, not Wayland).
  void PlaceAtPointer();

  bool BatchRunning() const { return worker_.joinable(); }
  TmainDlg& Dlg() { return *dlg_; }

 signals:
  // The program should end now: termination was requested and no batch runs.
  void Terminated();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct TPorts;

  void CreateControls();
  // What the window remembers between runs: read from and shown by its controls.
  TWindowChoices Choices() const;
  void ShowChoices(const TWindowChoices& choices);
  void ShowFormatTabs(int index);
  void imgTrackBarChange();
  void btnBrowseClick();
  void btnConvertClick();
  void SetStayOnTop(bool on);
  // Runs on the interface thread after Terminate or after a batch.
  void EndIfRequested();
  void BatchEnded();

  QCheckBox* onTop_ = nullptr;
  QButtonGroup* formats_ = nullptr;
  QTabWidget* pages_ = nullptr;
  std::vector<QWidget*> pageWidgets_;
  QSlider* track_ = nullptr;
  QLabel* qualityPer_ = nullptr;
  std::vector<QCheckBox*> icons_;
  QLineEdit* name_ = nullptr;
  QCheckBox* combine_ = nullptr;
  TSizePage* sizePage_ = nullptr;
  int sizeTab_ = -1;
  QLineEdit* save_ = nullptr;
  QCheckBox* strip_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* convert_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* barConversion_ = nullptr;
  QProgressBar* barTotal_ = nullptr;
  QLabel* status_ = nullptr;

  TWindowChoices restored_;  // shown again after the engine's start-up resets
  std::unique_ptr<TPorts> ports_;
  std::unique_ptr<TmainDlg> dlg_;
  std::thread worker_;
  std::atomic<bool> workerDone_ = false;
  std::atomic<bool> terminateRequested_ = false;
};

}  // namespace pravik::qt
