#pragma once
// The store of result records. Answers travel inside the agent as 64-bit
// result ids; the socket writer and the C accessors look the record up here.
// Records without parameters are shared and live until the next reset;
// records with parameters are made for one reply and leave on release().
// After every reset, id 0 is the shared record 200 "OK".
//
// Owned by the one message dispatcher. All methods may be called from any
// thread. Every worker makes and takes a record per reply, so one lock would
// make them queue: shared records sit behind a reader-writer lock that only
// a new shared record or a reset takes exclusively, and one-reply records are
// spread over shards by id, each with its own mutex, taken under the shared
// lock. Nothing outside the registry is called while they are held.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/VantrelResultType.h"
#include "base/Mutex.h"

namespace Vantrel {

class ResultRegistry {
 public:
  using Record = std::shared_ptr<VantrelResultType>;

  // The shared record 200 "OK", there from every reset on.
  static constexpr std::uint64_t kOkId = 0;

  // Starts reset: holds only the record 200 "OK" under id 0.
  ResultRegistry();

  // The shared record of (status, text), made on first use.
  Record create(int status, const std::string& text);
  // A transient record carrying `params`; with empty `params` the shared
  // record of (status, text). A non-empty list always makes a new record.
  Record create_with_params(int status, const std::string& text,
                            const std::vector<std::string>& params);
  // The shared record of exactly (status, text), or null.
  Record find_shared(int status, const std::string& text) const;
  // The record under `id`, or null when it was never made or was released.
  // Ids count again from 0 after a reset: one from before it may name a newer
  // record.
  Record get(std::uint64_t id) const;
  // Drops the registry's reference to a transient record; ids of shared
  // records and unknown ids are left alone.
  void release(std::uint64_t id);

  // The reply text (JSON) of the record under `id` and, in the same step,
  // release(id); nullopt when there is no such record.
  std::optional<std::string> take_json(std::uint64_t id);
  // Forgets every record; ids start again at 0 with 200 "OK". Waits for the
  // calls in progress.
  void reset();

  // Number of records held (shared and transient).
  std::size_t size() const;

 private:
  static constexpr std::size_t kShards = 16;
  // Taken under `mutex_` (shared is enough).
  struct alignas(64) Shard {
    Mutex mutex;
    std::unordered_map<std::uint64_t, Record> records GUARDED_BY(mutex);  // transient records
  };
  Shard& shard_of(std::uint64_t id) const { return shards_[id % kShards]; }
  Record find_shared_locked(int status, const std::string& text) const REQUIRES_SHARED(mutex_);
  Record make_shared_locked(int status, const std::string& text) REQUIRES(mutex_);

  // Held shared by every call, exclusively to add a shared record or reset;
  // a reset waits for every call in progress.
  mutable SharedMutex mutex_;
  std::unordered_map<std::uint64_t, Record> shared_ GUARDED_BY(mutex_);
  std::map<std::string, std::vector<Record>, std::less<>> text_index_ GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> next_id_{0};
  // The reply text of kOkId, the same record after every reset.
  const std::string ok_json_;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace Vantrel
