/*
 * Ties a sleep hold to an object's lifetime: the constructor checks the reason, acquires the hold
 * and notes the thread, and the destructor gives the hold back by its id.
 */
#include "vantrel/utility/osx/PreventSleep.h"

#include <stdexcept>

#include "platform/cfstring/CFString.h"
#include "platform/env/Env.h"
#include "vantrel/diagnostic/Logger.h"
#include "vantrel/utility/osx/StringConversion.h"

namespace {

constexpr std::string_view kPreventSleepCategory = "M.PreventSleep";

std::optional<std::string> valid_utf8(const std::string& text) {
  // The conversion serves only as a validity test; its result is released at once and the original
  // text is returned.
  const Vantrel::Platform::CFStringRef converted = Vantrel::UTF8ToCFString(text);
  if (!converted) return std::nullopt;
  Vantrel::Platform::CFRelease(converted);
  return text;
}

// Out of line so that the throw leaves the (noexcept) destructor and ends the
// process with the error's text.
[[noreturn]] void destroyed_on_another_thread() {
  throw std::logic_error("PreventSleep object was destructed on a different thread");
}

}  // namespace

PreventSleep::PreventSleep(const std::string& reason)
    : PreventSleep(reason, Vantrel::Platform::Env::current().sleep_inhibitor()) {}

PreventSleep::PreventSleep(const std::string& reason, std::shared_ptr<Vantrel::Platform::SleepInhibitor> inhibitor)
    : reason_(valid_utf8(reason)), inhibitor_(std::move(inhibitor)) {
  assertion_id_ = inhibitor_->acquire(reason_);
  owner_thread_ = std::this_thread::get_id();
  Log::log_printf(Log::Info, kPreventSleepCategory, "Entering no-sleep mode: %s", reason.c_str());
}

PreventSleep::~PreventSleep() {
  // Tested before the thread, so an object without a hold may be destroyed on another thread
  // without ending the process.
  if (assertion_id_ == 0) return;
  if (std::this_thread::get_id() != owner_thread_) destroyed_on_another_thread();
  inhibitor_->release(assertion_id_);
  Log::log_message(Log::Info, kPreventSleepCategory, "Leaving no-sleep mode.");
}
