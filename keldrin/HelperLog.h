#pragma once
// The helper's log: one line to the system log per call. Levels: 3 error,
// 4 warning, 5 notice. May be called from any thread.
namespace Vantrel::Keldrin {

void helperLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Vantrel::Keldrin
