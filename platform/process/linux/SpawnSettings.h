#pragma once
// What every child of ours is started with through posix_spawn: stdin from
// /dev/null, every signal unblocked and at its default action (whatever this
// process blocks or ignores), and no descriptor of ours above stderr, also
// those a library opened without close-on-exec.
//
// Not thread-safe: one per spawn, on the spawning thread.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace Vantrel::Platform {

class SpawnSettings {
 public:
  // `flags`: further POSIX_SPAWN_* flags (the signal ones are always set).
  explicit SpawnSettings(short flags = 0) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Where the caller adds stdout and stderr (before spawn()).
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

  // posix_spawn, or posix_spawnp with `search_path`; an errno value or 0.
  int spawn(pid_t* pid, const char* program, char* const argv[], char* const envp[], bool search_path = false) {
    // Last, so that what stdout and stderr were made from is closed only after.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    return search_path ? ::posix_spawnp(pid, program, &actions_, &attributes_, argv, envp)
                       : ::posix_spawn(pid, program, &actions_, &attributes_, argv, envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace Vantrel::Platform
