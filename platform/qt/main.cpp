// PravikConvert on Linux: started by a file manager with the selected files as
// arguments. Start-up: the library's process-wide state, the application,
// the single-instance check, the window with the files, the event loop.
#include <QApplication>

#include <string>
#include <vector>
#include <unistd.h>

#include "imageio/base/params.h"
#include "imageio/registry.h"
#include "platform/qt/main_window.h"
#include "platform/qt/single_instance.h"

namespace {

// The arguments as absolute paths, byte for byte: file names on Linux are
// bytes, not necessarily text.
std::vector<std::string> PathsFromArguments(int argc, char** argv) {
  std::string cwd;
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    free(here);
  }
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.empty()) continue;
    if (arg.rfind("file://", 0) == 0) continue;  // a URI: the entries pass paths (%F), never these
    paths.push_back(arg.front() == '/' ? arg : cwd + "/" + arg);
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the first event, so that nothing is first built mid-batch.
  pravik::IEFileFormatCount();
  pravik::IEUpdateGIFStatus();

  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("PravikConvert");
  QApplication::setDesktopFileName("pravik-convert");
  // Cancel hides the window while the batch finishes its file; the program
  // ends when the engine says so, not when the window goes.
  QApplication::setQuitOnLastWindowClosed(false);
  const std::vector<std::string> paths = PathsFromArguments(argc, argv);

  pravik::qt::TSingleInstance onlyOne;
  if (!onlyOne.Acquire()) {
    // The running converter keeps its own files; this selection is dropped.
    onlyOne.ActivateRunning();
    return 0;
  }
  pravik::qt::TMainWindow window;
  QObject::connect(&onlyOne, &pravik::qt::TSingleInstance::Activated, &window,
                   &pravik::qt::TMainWindow::BringToFront);
  QObject::connect(&window, &pravik::qt::TMainWindow::Terminated, &app, &QApplication::quit, Qt::QueuedConnection);
  if (!window.OpenFiles(paths)) return 0;  // no files: no window
  return app.exec();
}
