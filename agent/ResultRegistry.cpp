#include "agent/ResultRegistry.h"

#include <utility>

namespace Vantrel {

ResultRegistry::ResultRegistry() { reset(); }

ResultRegistry::Record ResultRegistry::create(int status, const std::string& text) {
  if (auto found = find_shared(status, text)) return found;
  // Two callers racing here may both insert; lookups then return the first.
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = std::make_shared<VantrelResultType>(next_id_, status, text);
  text_index_.emplace(text, next_id_);
  try {
    records_.emplace(next_id_, record);
  } catch (...) {
    // Keep every indexed id present in records_.
    auto range = text_index_.equal_range(text);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == next_id_) {
        text_index_.erase(it);
        break;
      }
    }
    throw;
  }
  ++next_id_;
  return record;
}

ResultRegistry::Record ResultRegistry::create_with_params(int status, const std::string& text,
                                                          const std::vector<std::string>& params) {
  if (params.empty()) {
    if (auto found = find_shared(status, text)) return found;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Not indexed: a record made here is for one reply and leaves on release,
  // even when its list is empty.
  auto record = std::make_shared<VantrelResultType>(next_id_, status, text, params);
  records_.emplace(next_id_, record);
  ++next_id_;
  return record;
}

ResultRegistry::Record ResultRegistry::find_shared(int status, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto range = text_index_.equal_range(text);
  for (auto it = range.first; it != range.second; ++it) {
    auto record = records_.find(it->second);
    if (record != records_.end() && record->second->status == status) return record->second;
  }
  return nullptr;
}

ResultRegistry::Record ResultRegistry::get(std::uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : it->second;
}

void ResultRegistry::release(std::uint64_t id) {
  Record dropped;  // freed after the lock is let go
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(id);
  if (it == records_.end() || !it->second->transient) return;
  dropped = std::move(it->second);
  records_.erase(it);
}

std::optional<std::string> ResultRegistry::take_json(std::uint64_t id) {
  Record dropped;  // freed after the lock is let go
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  std::optional<std::string> json(it->second->json);
  if (it->second->transient) {
    dropped = std::move(it->second);
    records_.erase(it);
  }
  return json;
}

void ResultRegistry::reset() {
  {
    std::map<std::uint64_t, Record> old_records;
    std::lock_guard<std::mutex> lock(mutex_);
    old_records.swap(records_);
    text_index_.clear();
    next_id_ = 0;
  }
  create(200, "OK");
}

std::size_t ResultRegistry::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

}  // namespace Vantrel
