#pragma once
// The LoginMfa pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

namespace Vantrel {

class LoginMfaViewControllerDelegate {
 public:
  virtual ~LoginMfaViewControllerDelegate() = default;
};
class LoginMfaViewController : public PlaceholderPane {
 public:
  LoginMfaViewController() : PlaceholderPane("Verification code") {}
  LoginMfaViewControllerDelegate* delegate = nullptr;
};

}  // namespace Vantrel
