/*
 * Builds tagged values and reads them back. Each factory starts from a null value, sets the kind
 * and fills the one field that goes with it. The accessors here test the kind before they give out
 * a field, and equality compares just the field the kind selects.
 */
#include "base/PropertyList.h"

#include <cmath>

namespace Vantrel {

namespace {

// The fallback of text() for other kinds. It is never freed, so a reference to it stays valid even
// while other statics are destroyed at exit.
const std::string& empty_text() {
  static const std::string* const text = new std::string;  // never destroyed
  return *text;
}

}  // namespace

PropertyList PropertyList::boolean(bool value) {
  PropertyList p;
  p.kind_ = Kind::kBool;
  p.bool_ = value;
  return p;
}

PropertyList PropertyList::integer(int64_t value) {
  PropertyList p;
  p.kind_ = Kind::kInteger;
  p.integer_ = value;
  return p;
}

PropertyList PropertyList::real(double value) {
  PropertyList p;
  p.kind_ = Kind::kReal;
  p.real_ = value;
  return p;
}

PropertyList PropertyList::string(std::string text) {
  PropertyList p;
  p.kind_ = Kind::kString;
  p.text_ = std::move(text);
  return p;
}

PropertyList PropertyList::data(std::string bytes) {
  PropertyList p;
  p.kind_ = Kind::kData;
  p.text_ = std::move(bytes);
  return p;
}

// Shares real_ with real(), so the kind alone tells date(5) from real(5), and the two compare
// unequal.
PropertyList PropertyList::date(double seconds_since_1970) {
  PropertyList p;
  p.kind_ = Kind::kDate;
  p.real_ = seconds_since_1970;
  return p;
}

PropertyList PropertyList::array(Array items) {
  PropertyList p;
  p.kind_ = Kind::kArray;
  p.array_ = std::move(items);
  return p;
}

PropertyList PropertyList::dictionary(Dictionary entries) {
  PropertyList p;
  p.kind_ = Kind::kDictionary;
  p.dictionary_ = std::move(entries);
  return p;
}

const std::string& PropertyList::text() const {
  return kind_ == Kind::kString || kind_ == Kind::kData ? text_ : empty_text();
}

const PropertyList::Array& PropertyList::items() const {
  static const Array* const empty = new Array;  // never destroyed
  return kind_ == Kind::kArray ? array_ : *empty;
}

const PropertyList::Dictionary& PropertyList::entries() const {
  static const Dictionary* const empty = new Dictionary;  // never destroyed
  return kind_ == Kind::kDictionary ? dictionary_ : *empty;
}

// The pointer leads into this object's map: set() on another key leaves it valid, and set() on the
// same key changes the value it points to.
const PropertyList* PropertyList::find(const std::string& key) const {
  if (kind_ != Kind::kDictionary) return nullptr;
  auto it = dictionary_.find(key);
  return it == dictionary_.end() ? nullptr : &it->second;
}

// kind_ is left as it is, so on a value of another kind the entry would be stored but stay hidden
// from find() and entries().
void PropertyList::set(const std::string& key, PropertyList value) {
  dictionary_[key] = std::move(value);
}

bool operator==(const PropertyList& a, const PropertyList& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case PropertyList::Kind::kNull: return true;
    case PropertyList::Kind::kBool: return a.bool_ == b.bool_;
    case PropertyList::Kind::kInteger: return a.integer_ == b.integer_;
    case PropertyList::Kind::kReal:
    case PropertyList::Kind::kDate:
      // NaN is unequal to itself; without the second test a value holding one would differ from
      // its own copy.
      return a.real_ == b.real_ || (std::isnan(a.real_) && std::isnan(b.real_));
    case PropertyList::Kind::kString:
    case PropertyList::Kind::kData: return a.text_ == b.text_;
    case PropertyList::Kind::kArray: return a.array_ == b.array_;
    case PropertyList::Kind::kDictionary: return a.dictionary_ == b.dictionary_;
  }
  return false;
}

}  // namespace Vantrel
