#pragma once
// Whether the agent keeps running while idle (user mode without
// --no-keep-alive). Written once by the start-up before any session exists;
// sessions read it when they are made: in keep-alive mode they never time out.
#include <atomic>

namespace Vantrel {

extern std::atomic<bool> keep_alive_mode;

}  // namespace Vantrel
