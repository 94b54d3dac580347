/*
 * Names a file-system item by its path and reads its dates and codes through a shared
 * Platform::FileSystem. The constructor checks that the item answers and may create it; afterwards
 * the object keeps only the path and the file system, so each call looks the item up again.
 * Queries go through info_for, which turns a failed lookup into an exception; the creation date
 * and the codes may then come from a stored attribute. SetCreationDate writes the attribute that
 * FileCreatedAt parses, so both must agree on its name and decimal form.
 */
#include "vantrel/io/FSRefItem.h"

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "platform/cfstring/CFString.h"
#include "platform/env/Env.h"

namespace Vantrel::IO {

namespace {

constexpr int kDeleteAttempts = 6;
constexpr const char* kCreationDateAttribute = "vantrel.creation_date";
constexpr const char* kFinderInfoAttribute = "vantrel.finder_info";
constexpr uint32_t kSymLinkType = 0x736C6E6B;     // 'slnk'
constexpr uint32_t kSymLinkCreator = 0x72686170;  // 'rhap'

// The item at `path` must be reachable; a busy one is an error of its own,
// anything else means it is missing.
void make_reference(Platform::FileSystem& files, const std::string& path) {
  Platform::ItemInfo info;
  const int status = files.item_info(path, info);
  if (status == 0) return;
  const std::string message = "FSPathMakeRef failed for: " + path + ", with: " + std::to_string(status);
  // Not an FSRefOpenFailed, so the constructor's catch lets it through and no creation is tried
  // over a busy item.
  if (status == EBUSY) throw std::runtime_error(message);
  throw FSRefOpenFailed(message);
}

// An empty or undecodable name would make the parent folder the item, and a
// later Delete would remove the parent.
void check_name(const std::string& name) {
  Vantrel::Platform::CFStringRef text =
      name.empty() ? nullptr
                   : Vantrel::Platform::CFStringCreateWithBytes(reinterpret_cast<const uint8_t*>(name.data()),
                                                         static_cast<Vantrel::Platform::CFIndex>(name.size()),
                                                         Vantrel::Platform::CFStringEncoding::UTF8);
  if (text == nullptr) throw std::logic_error("Unable to convert " + name + "to a UniChar string");
  Vantrel::Platform::CFRelease(text);
}

// Splits at the last slash: "a" gives parent "." and name "a", "/a" gives "/" and "a", "x/y" gives
// "x" and "y". A path ending in a slash leaves an empty name, which check_name refuses. The parent
// is checked first, so a missing one is reported even when the name is bad too.
void create_item(Platform::FileSystem& files, const std::string& path, int create_mode) {
  const auto slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  make_reference(files, parent);
  check_name(name);
  if (create_mode == FSRefItem::kCreateDirectory) {
    const int status = files.make_directory(path, 0777);
    if (status != 0) throw std::runtime_error(std::to_string(status) + " error (FSCreateDirectoryUnicode): " + path);
  } else {
    const int status = files.create_file(path);
    if (status != 0) throw std::runtime_error(std::to_string(status) + " error (FSCreateFileUnicode): " + path);
  }
}

// The caller must make sure that four bytes exist from `offset`. The cast to uint8_t matters where
// char is signed: a byte of 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the bytes
// already shifted in.
uint32_t big_endian_32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

}  // namespace

FSRefItem::FSRefItem(const std::string& path, int create_mode)
    : FSRefItem(path, create_mode, Platform::Env::current().file_system()) {}

// With a create mode, each lookup failure except a busy item leads to create_item, whose own
// exceptions then replace the first one.
FSRefItem::FSRefItem(const std::string& path, int create_mode, std::shared_ptr<Platform::FileSystem> files)
    : path_(path), files_(std::move(files)) {
  try {
    make_reference(*files_, path_);
  } catch (const FSRefOpenFailed&) {
    if (create_mode == kMustExist) throw;
    create_item(*files_, path_, create_mode);
  }
}

void FSRefItem::Delete() {
  int status = 0;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    status = files_->remove_item(path_);
    // Success and errors other than EBUSY end the loop at once; after six busy answers EBUSY
    // itself is reported below.
    if (status != EBUSY) break;
  }
  if (status != 0) {
    throw std::runtime_error("FSDeleteObject failed for: " + path_ + ", with:" + std::to_string(status));
  }
}

Platform::ItemInfo FSRefItem::info_for(const char* operation) {
  Platform::ItemInfo info;
  const int status = files_->item_info(path_, info);
  if (status != 0) {
    throw std::runtime_error(std::string(operation) + " - FSGetCatalogInfo failed for: " + path_ +
                             ", with:" + std::to_string(status));
  }
  return info;
}

int64_t FSRefItem::FileCreatedAt() {
  // Looked up before the attribute, so a missing item throws here and the birth time is at hand as
  // the fallback.
  const auto info = info_for("FileCreatedAt");
  std::string stored;
  if (files_->read_attribute(path_, kCreationDateAttribute, stored) == 0) {
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), seconds);
    // The whole text must be a number: "12x" stops at the x and, like an empty or out-of-range
    // value, falls back to the birth time.
    if (error == std::errc() && end == stored.data() + stored.size()) return seconds;
  }
  if (!info.birth_seconds) {
    throw std::runtime_error("FileCreatedAt - FSGetCatalogInfo failed for: " + path_ + ", with:" +
                             std::to_string(ENODATA));
  }
  return *info.birth_seconds;
}

int64_t FSRefItem::FileModifiedAt() { return info_for("FileModifiedAt").modified_seconds; }

void FSRefItem::finder_info(const char* operation, uint32_t& type, uint32_t& creator) {
  const auto info = info_for(operation);
  type = 0;
  creator = 0;
  // A link returns before its attribute is read, so stored codes cannot override the fixed pair
  // that IsSymLink compares with.
  if (info.kind == Platform::ItemKind::SymbolicLink) {
    type = kSymLinkType;
    creator = kSymLinkCreator;
    return;
  }
  std::string bytes;
  // A missing or shorter attribute leaves both codes 0; bytes after the eighth are ignored.
  if (files_->read_attribute(path_, kFinderInfoAttribute, bytes) == 0 && bytes.size() >= 8) {
    type = big_endian_32(bytes, 0);
    creator = big_endian_32(bytes, 4);
  }
}

uint32_t FSRefItem::CreatorCode() {
  uint32_t type = 0;
  uint32_t creator = 0;
  finder_info("CreatorCode", type, creator);
  return creator;
}

uint32_t FSRefItem::TypeCode() {
  uint32_t type = 0;
  uint32_t creator = 0;
  finder_info("TypeCode", type, creator);
  return type;
}

bool FSRefItem::IsSymLink() {
  uint32_t type = 0;
  uint32_t creator = 0;
  finder_info("IsSymLink", type, creator);
  return type == kSymLinkType && creator == kSymLinkCreator;
}

}  // namespace Vantrel::IO

namespace Vantrel::FS {

void SetCreationDate(const std::string& path, int64_t seconds) {
  SetCreationDate(path, seconds, *Platform::Env::current().file_system());
}

void SetCreationDate(const std::string& path, int64_t seconds, Platform::FileSystem& files) {
  Platform::ItemInfo info;
  int status = files.item_info(path, info);
  if (status != 0) throw std::runtime_error("Failed to obtain FSRef for " + path + ", error " + std::to_string(status));
  // Stored as plain decimal text, with a minus sign before 1970, which is the form std::from_chars
  // reads back in FileCreatedAt.
  status = files.write_attribute(path, IO::kCreationDateAttribute, std::to_string(seconds));
  if (status != 0) {
    throw std::runtime_error("Failed to set creation date for " + path + ", error " + std::to_string(status));
  }
}

}  // namespace Vantrel::FS
