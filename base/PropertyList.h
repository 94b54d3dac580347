#pragma once
// A property-list value: a dictionary (string keys, sorted), an array, a
// string (UTF-8 text), a 64-bit integer, a real, a boolean, null, data
// (bytes) or a date (seconds since 1970-01-01 UTC). Values are plain copyable
// objects.
//
// Thread safety: values are not synchronised.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantrel {

class PropertyList {
 public:
  enum class Kind { kNull, kBool, kInteger, kReal, kString, kData, kDate, kArray, kDictionary };
  using Array = std::vector<PropertyList>;
  using Dictionary = std::map<std::string, PropertyList>;

  PropertyList() = default;  // null
  static PropertyList null() { return PropertyList(); }
  static PropertyList boolean(bool value);
  static PropertyList integer(int64_t value);
  static PropertyList real(double value);
  static PropertyList string(std::string text);
  static PropertyList data(std::string bytes);
  static PropertyList date(double seconds_since_1970);
  static PropertyList array(Array items = {});
  static PropertyList dictionary(Dictionary entries = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_dictionary() const { return kind_ == Kind::kDictionary; }
  bool is_array() const { return kind_ == Kind::kArray; }

  // The value of its own kind; the accessors of other kinds give false, 0,
  // an empty text or an empty container.
  bool bool_value() const { return kind_ == Kind::kBool && bool_; }
  int64_t integer_value() const { return kind_ == Kind::kInteger ? integer_ : 0; }
  double real_value() const { return kind_ == Kind::kReal || kind_ == Kind::kDate ? real_ : 0.0; }
  // The text of a string, the bytes of data.
  const std::string& text() const;
  const Array& items() const;
  const Dictionary& entries() const;

  // Dictionary member, or nullptr when this is not a dictionary or has none.
  const PropertyList* find(const std::string& key) const;
  // REQUIRES: is_dictionary(); replaces any value under `key`.
  void set(const std::string& key, PropertyList value);

  friend bool operator==(const PropertyList& a, const PropertyList& b);

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  int64_t integer_ = 0;
  double real_ = 0.0;
  std::string text_;
  Array array_;
  Dictionary dictionary_;
};

}  // namespace Vantrel
