#pragma once
// Naming the calling thread for debuggers and process listings.
namespace Vantrel::Platform {

// Longest name every supported system accepts, without the terminating NUL.
constexpr unsigned kMaxThreadNameLength = 15;

// Names the calling thread. Returns false when the system refuses the name
// (for example one longer than kMaxThreadNameLength). Any thread may call it.
bool set_current_thread_name(const char* name);

}  // namespace Vantrel::Platform
