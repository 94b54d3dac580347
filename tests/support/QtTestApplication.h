#pragma once
// The one QApplication of a test process that drives Qt (offscreen platform),
// for tests that link Qt Widgets.
//
// Main (test) thread only.
#include <QApplication>

namespace VantrelTest {

// Made on first use and kept to the end.
inline QApplication& testApplication() {
  static int argc = 1;
  static char name[] = "vantrel-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace VantrelTest
