// linemint: the desktop window.
#include <QApplication>

#include <csignal>

#include "app/window/main_window.h"
#include "app/window/window_controller.h"
#include "platform/cpu_features.h"
#include "platform/heap.h"
#include "platform/pending_temporary.h"

int main(int argc, char** argv) {
  // An output FIFO whose reader goes away fails its write (EPIPE), shown in
  // the window, instead of ending the window.
  std::signal(SIGPIPE, SIG_IGN);
  // A window closed by a signal during a pass leaves no half-written
  // temporary file beside the output.
  linemint::platform::removePendingTemporaryOnSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Linemint"));
  // Ties the window to linemint.desktop, whose icon a taskbar then shows.
  QGuiApplication::setDesktopFileName(QStringLiteral("linemint"));

  // Start-up, in order: the two tables (inside the controller, neither
  // created yet), the exit routine, the processor probe and the heap entry
  // points, then the window, whose creation makes the private heap, tests
  // SSE2 and registers for drops.
  linemint::WindowController controller;
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&controller] { controller.onExit(); });
  linemint::platform::probeCpuFeatures();
  linemint::platform::resolveHeapEntryPoints();
  linemint::MainWindow window(controller);
  window.show();
  return app.exec();
}
