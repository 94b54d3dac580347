#include "agent/ResultRegistry.h"

#include <utility>

namespace Vantrel {

ResultRegistry::ResultRegistry() : ok_json_(VantrelResultType::build_json(200, "OK", {})) { reset(); }

ResultRegistry::Record ResultRegistry::find_shared_locked(int status, const std::string& text) const {
  const auto it = text_index_.find(text);
  if (it == text_index_.end()) return nullptr;
  for (const Record& record : it->second) {
    if (record->status == status) return record;
  }
  return nullptr;
}

ResultRegistry::Record ResultRegistry::make_shared_locked(int status, const std::string& text) {
  const std::uint64_t id = next_id_.fetch_add(1);
  auto record = std::make_shared<VantrelResultType>(id, status, text);
  std::vector<Record>& same_text = text_index_[text];
  same_text.push_back(record);
  try {
    shared_.emplace(id, record);
  } catch (...) {
    // Keep every indexed record present by id.
    same_text.pop_back();
    throw;
  }
  return record;
}

ResultRegistry::Record ResultRegistry::create(int status, const std::string& text) {
  {
    ReaderLock lock(mutex_);
    if (auto found = find_shared_locked(status, text)) return found;
  }
  WriterLock lock(mutex_);
  // Another caller may have made it between the two locks.
  if (auto found = find_shared_locked(status, text)) return found;
  return make_shared_locked(status, text);
}

ResultRegistry::Record ResultRegistry::create_with_params(int status, const std::string& text,
                                                          const std::vector<std::string>& params) {
  ReaderLock lock(mutex_);
  if (params.empty()) {
    if (auto found = find_shared_locked(status, text)) return found;
  }
  // Not indexed: a record made here is for one reply and leaves on release,
  // even when its list is empty.
  const std::uint64_t id = next_id_.fetch_add(1);
  auto record = std::make_shared<VantrelResultType>(id, status, text, params);
  Shard& shard = shard_of(id);
  MutexLock shard_lock(shard.mutex);
  shard.records.emplace(id, record);
  return record;
}

ResultRegistry::Record ResultRegistry::find_shared(int status, const std::string& text) const {
  ReaderLock lock(mutex_);
  return find_shared_locked(status, text);
}

// Shared records are looked for first: they need no shard lock, and most
// replies are one of them (200 "OK" above all).

ResultRegistry::Record ResultRegistry::get(std::uint64_t id) const {
  ReaderLock lock(mutex_);
  if (const auto it = shared_.find(id); it != shared_.end()) return it->second;
  Shard& shard = shard_of(id);
  MutexLock shard_lock(shard.mutex);
  const auto it = shard.records.find(id);
  return it == shard.records.end() ? nullptr : it->second;
}

void ResultRegistry::release(std::uint64_t id) {
  Record dropped;  // freed after the locks are let go
  ReaderLock lock(mutex_);
  if (shared_.count(id) != 0) return;
  Shard& shard = shard_of(id);
  MutexLock shard_lock(shard.mutex);
  const auto it = shard.records.find(id);
  if (it == shard.records.end()) return;
  dropped = std::move(it->second);
  shard.records.erase(it);
}

std::optional<std::string> ResultRegistry::take_json(std::uint64_t id) {
  // The commonest reply of all: id 0 is 200 "OK" after every reset, so its
  // text needs no lock.
  if (id == kOkId) return ok_json_;
  Record record;  // a transient one is freed after the locks are let go
  {
    ReaderLock lock(mutex_);
    // The text of a shared record is copied here: taking a reference to it
    // would make every worker count on the one record's counter.
    if (const auto it = shared_.find(id); it != shared_.end()) return it->second->json;
    Shard& shard = shard_of(id);
    MutexLock shard_lock(shard.mutex);
    const auto found = shard.records.find(id);
    if (found == shard.records.end()) return std::nullopt;
    record = std::move(found->second);
    shard.records.erase(found);
  }
  return record->json;
}

void ResultRegistry::reset() {
  // Destroyed after the locks are let go.
  std::unordered_map<std::uint64_t, Record> old_shared;
  std::array<std::unordered_map<std::uint64_t, Record>, kShards> old_transient;
  WriterLock lock(mutex_);
  for (std::size_t i = 0; i < kShards; ++i) {
    MutexLock shard_lock(shards_[i].mutex);
    old_transient[i].swap(shards_[i].records);
  }
  old_shared.swap(shared_);
  text_index_.clear();
  next_id_.store(kOkId);
  make_shared_locked(200, "OK");
}

std::size_t ResultRegistry::size() const {
  ReaderLock lock(mutex_);
  std::size_t count = shared_.size();
  for (Shard& shard : shards_) {
    MutexLock shard_lock(shard.mutex);
    count += shard.records.size();
  }
  return count;
}

}  // namespace Vantrel
