#pragma once
// Holds the two callbacks of an SDK request for a download folder while a
// folder dialog (or a script command) answers it. Main thread only.
#include <functional>
#include <optional>
#include <string>

#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class WorkspaceLocationDelegate {
 public:
  using ValidationHandler = std::function<bool(const std::string& url, Platform::VNTError* error)>;
  using CompletionHandler = std::function<void(const std::optional<std::string>& url)>;

  WorkspaceLocationDelegate(ValidationHandler validation, CompletionHandler completion)
      : validation_(std::move(validation)), completion_(std::move(completion)) {}

  // The dialog's check of a chosen folder: the validation handler's answer and error.
  bool validateURL(const std::string& url, Platform::VNTError* error) const {
    return validation_ ? validation_(url, error) : true;
  }
  void callCompletionHandlerWithURL(const std::optional<std::string>& url) const {
    if (completion_) completion_(url);
  }

 private:
  ValidationHandler validation_;
  CompletionHandler completion_;
};

}  // namespace Vantrel
