#pragma once
// A standard alert: a bold message, an informative text and two buttons, the
// default one (answered by Return) and the alternate one. It runs as a
// modal window (ModalWindow.h); each button stops the session with its
// return code, and closing the window by the desktop's means counts as the
// default button.
//
// Main thread only.
#include <string>

#include "platform/ui/ModalWindow.h"

namespace Vantrel::Platform {

inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;

struct AlertTexts {
  std::string messageText;
  std::string defaultButton;
  std::string alternateButton;
  std::string informativeText;
};

// Fills `window` with the alert. Its widgets are named "alertMessage",
// "alertInformative", "alertDefaultButton" and "alertAlternateButton".
void vnt_setAlertContent(ModalWindow& window, const AlertTexts& texts);

}  // namespace Vantrel::Platform
