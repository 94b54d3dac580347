#pragma once
// Unretained delegates that cannot dangle. A delegate interface derives from
// DelegateTarget; a view keeps its delegate in an Unretained<T>, which reads
// as null once the delegate object is destroyed. Main thread only.
#include <memory>

namespace Vantrel {

class DelegateTarget {
 public:
  DelegateTarget() = default;
  // A copy is another object: it gets its own life token.
  DelegateTarget(const DelegateTarget&) {}
  DelegateTarget& operator=(const DelegateTarget&) { return *this; }
  std::weak_ptr<const char> delegateToken() const { return token_; }

 protected:
  ~DelegateTarget() = default;

 private:
  std::shared_ptr<const char> token_ = std::make_shared<const char>(0);
};

template <class T>
class Unretained {
 public:
  Unretained() = default;
  Unretained(T* target) { *this = target; }  // NOLINT: assignment from a plain pointer is the point
  Unretained& operator=(T* target) {
    target_ = target;
    token_ = target ? static_cast<const DelegateTarget*>(target)->delegateToken() : std::weak_ptr<const char>();
    return *this;
  }
  T* get() const { return token_.expired() ? nullptr : target_; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const T* other) const { return get() == other; }

 private:
  T* target_ = nullptr;
  std::weak_ptr<const char> token_;
};

}  // namespace Vantrel
