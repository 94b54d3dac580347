#pragma once
// The archive of property-list values (base/PropertyList.h): the one
// value type that crosses the message ports between the bridge and the
// session owner.
//
// The archive is a JSON text in which every value is tagged with its class:
//   {"archiver":"VantrelKeyedArchiver","version":1,"root":<value>}
//   <value> = {"dict":{<key>:<value>,...}} | {"array":[<value>,...]}
//           | {"string":"text"} | {"integer":123} | {"real":1.5}
//           | {"bool":true} | {"null":null} | {"data":"<base64>"} | {"date":<seconds>}
// decode_archive() admits only these classes (anything else fails the whole
// archive), nests at most kMaxArchiveDepth containers and reads at most
// kMaxArchiveBytes bytes.
//
// Thread safety: the functions are reentrant.
#include <cstddef>
#include <optional>
#include <string>

#include "base/PropertyList.h"

namespace Vantrel::Platform {

// The value lives in the base library; its callers here know it by this name.
using Vantrel::PropertyList;

inline constexpr int kMaxArchiveDepth = 64;
inline constexpr std::size_t kMaxArchiveBytes = 16 * 1024 * 1024;

// The archive text of `root`.
std::string encode_archive(const PropertyList& root);

// The root value; nullopt when `bytes` is not an archive of the classes
// above, nests too deep or is too large. `error` (optional) gets the reason.
std::optional<PropertyList> decode_archive(const std::string& bytes, std::string* error = nullptr);

}  // namespace Vantrel::Platform
