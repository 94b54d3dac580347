#pragma once
// The service's built-in environments, production first. The application's
// SDK offers exactly these, and the programs that default to an environment
// take the production one from here, so both always name the same hosts.
namespace Vantrel {

struct BuiltInEnvironment {
  const char* name;
  const char* host;
  bool production;
};

inline constexpr BuiltInEnvironment kBuiltInEnvironments[] = {
    {"Production", "vantrel.io", true},
    {"Staging", "staging.vantrel.io", false},
    {"Development", "dev.vantrel.io", false},
    {"Local", "localhost", false},
};

inline constexpr const char* kProductionEnvironmentHost = kBuiltInEnvironments[0].host;

}  // namespace Vantrel
