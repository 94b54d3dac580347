/*
 * Maps request names to operations and operations to handlers through a single table, so name
 * lookup, logging and execution agree. A request first goes through requested_operation; the
 * server then picks where it runs by answers_at_once and runs_long, and run_operation calls the
 * handler. reply_values turns the outcome into the dictionary that is sent back.
 */
#include "keldrin/HelperDispatch.h"

#include <exception>

#include "keldrin/HelperLog.h"
#include "keldrin/HelperProtocol.h"

namespace Vantrel::Keldrin {
namespace {

// One row per operation. All handlers share this signature, which lets the table hold plain
// function pointers.
struct Route {
  const char* name;
  HelperOperation operation;
  HelperReply (*handler)(HelperEnvironment&, const HelperDictionary&, const Caller&);
};

// In the order the names are compared.
constexpr Route kRoutes[] = {
    {kVantrelHelperToolMkDir, HelperOperation::kMkDir, handleMkDir},
    {kVantrelHelperToolCopyFile, HelperOperation::kCopyFile, handleCopyFile},
    {kVantrelHelperToolDeleteFile, HelperOperation::kDeleteFile, handleDeleteFile},
    {kVantrelHelperToolChmod, HelperOperation::kChmod, handleChmod},
    {kVantrelHelperToolChown, HelperOperation::kChown, handleChown},
    {kVantrelHelperToolGetPercentCompleted, HelperOperation::kGetPercentCompleted, handleGetPercentCompleted},
    {kVantrelHelperToolInstaller, HelperOperation::kInstaller, handleInstaller},
    {kVantrelHelperToolForgetPkg, HelperOperation::kForgetPkg, handleForgetPkg},
    {kVantrelHelperToolBitRockInstaller, HelperOperation::kBitRockInstaller, handleBitRockInstaller},
    {kVantrelHelperToolUninstall, HelperOperation::kUninstall, handleUninstall},
    {kVantrelHelperToolExecuteUninstaller, HelperOperation::kExecuteUninstaller, handleExecuteUninstaller},
};

const Route& route(HelperOperation operation) {
  for (const auto& r : kRoutes) {
    if (r.operation == operation) return r;
  }
  // Reached only if an enum value lacks a row, so a new operation needs its entry in kRoutes too.
  std::terminate();  // every operation has a route
}

}  // namespace

std::optional<HelperOperation> requested_operation(const HelperDictionary& request) {
  auto name = get_string(request, kVantrelHelperToolRequest);
  if (!name) return std::nullopt;
  for (const auto& r : kRoutes) {
    // Compares the characters, not the pointers, because the left side is a std::string.
    if (*name == r.name) return r.operation;
  }
  return std::nullopt;
}

const char* operation_name(HelperOperation operation) { return route(operation).name; }

bool answers_at_once(HelperOperation operation) { return operation == HelperOperation::kGetPercentCompleted; }

bool runs_long(HelperOperation operation) {
  switch (operation) {
    case HelperOperation::kInstaller:
    case HelperOperation::kForgetPkg:
    case HelperOperation::kBitRockInstaller:
    case HelperOperation::kUninstall:
    case HelperOperation::kExecuteUninstaller:
      return true;
    // An operation added to the enum counts as short unless it is listed above.
    default:
      return false;
  }
}

HelperReply run_operation(HelperEnvironment& env, HelperOperation operation,
                          const HelperDictionary& request, const Caller& caller) {
  try {
    // A handler that returns normally has its reply passed on unchanged; only an exception leads
    // to the failure code below.
    return route(operation).handler(env, request, caller);
  } catch (const std::exception& e) {
    helperLog(HelperLogLevel::kError, "%s failed: %s", operation_name(operation), e.what());
  } catch (...) {
    helperLog(HelperLogLevel::kError, "%s failed", operation_name(operation));
  }
  // The two removal operations report -2 after an exception, all others -1.
  bool removal = operation == HelperOperation::kUninstall || operation == HelperOperation::kExecuteUninstaller;
  return HelperReply{removal ? kHelperRemovalFailed : kHelperFailed, std::nullopt, {}};
}

HelperDictionary reply_values(const HelperReply& reply) {
  HelperDictionary values;
  values[kVantrelHelperToolErrorCode] = reply.code;
  // Without a fraction the key is left out, so a client can tell "no progress known" from 0.0.
  if (reply.percent_completed) values[kVantrelHelperToolPercentCompleted] = *reply.percent_completed;
  return values;
}

}  // namespace Vantrel::Keldrin
