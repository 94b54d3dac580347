#pragma once
// The Login pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name until the pane is built.
// Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"

namespace Vantrel {

class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
};
class LoginViewController : public PlaceholderPane {
 public:
  LoginViewController() : PlaceholderPane("Sign in") {}
  LoginViewControllerDelegate* delegate = nullptr;
  void clearPassword() { ++passwordClears; }
  int passwordClears = 0;
};

}  // namespace Vantrel
