#pragma once
// The store of result records. Answers travel inside the agent as 64-bit
// result ids; the socket writer and the C accessors look the record up here.
// Records without parameters are shared and live until the next reset;
// records with parameters are made for one reply and leave on release().
// After every reset, id 0 is the shared record 200 "OK".
//
// Owned by the one message dispatcher. All methods may be called from any
// thread; each takes the registry mutex itself (a leaf lock: nothing else is
// taken while it is held, and no JSON is built under it).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/VantrelResultType.h"

namespace Vantrel {

class ResultRegistry {
 public:
  using Record = std::shared_ptr<VantrelResultType>;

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
  // The record under `id`, or null when it was never made, was released or
  // predates a reset.
  Record get(std::uint64_t id) const;
  // Drops the registry's reference to a transient record; ids of shared
  // records and unknown ids are left alone.
  void release(std::uint64_t id);

  // The reply text (JSON) of the record under `id` and, in the same step,
  // release(id); nullopt when there is no such record.
  std::optional<std::string> take_json(std::uint64_t id);
  // Forgets every record; ids start again at 0 with 200 "OK".
  void reset();

  // Number of records held (shared and transient).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards the three fields below
  std::map<std::uint64_t, Record> records_;
  std::multimap<std::string, std::uint64_t> text_index_;  // shared records only
  std::uint64_t next_id_ = 0;
};

}  // namespace Vantrel
