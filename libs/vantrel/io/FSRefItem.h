#pragma once
// A file-system item named by its path, created when missing if asked, with
// the metadata a desktop file system keeps for it: creation and modification
// dates, type and creator codes, and whether it is a symbolic link.
//
// The creation date is the one set with Vantrel::FS::SetCreationDate, else
// the file system's own birth time. Type and creator codes come from the
// item's "vantrel.finder_info" attribute (8 bytes: type, then creator, each
// big-endian; both 0 without it); a symbolic link reports type 'slnk' and
// creator 'rhap'.
//
// Not thread-safe: one thread at a time uses an item; it holds no lock.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/files/FileSystem.h"

namespace Vantrel::IO {

// The item (or, when creating, its parent folder) is missing or unreachable.
class FSRefOpenFailed : public std::exception {
 public:
  explicit FSRefOpenFailed(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class FSRefItem {
 public:
  // Create modes: any other value creates an empty file when it is missing.
  static constexpr int kMustExist = 0;
  static constexpr int kCreateDirectory = 2;
  static constexpr int kCreateFile = 1;

  // Refers to the item at `path` (a final symbolic link itself, not its target).
  // When it is missing: with kMustExist throws FSRefOpenFailed "FSPathMakeRef
  // failed for: <path>, with: <errno>"; otherwise creates it in its existing
  // parent folder (a missing parent throws the parent's FSRefOpenFailed).
  // The last component must be a non-empty, valid UTF-8 name, else
  // std::logic_error "Unable to convert <name>to a UniChar string"; a failed
  // creation throws std::runtime_error "<errno> error (FSCreateFileUnicode):
  // <path>" (FSCreateDirectoryUnicode for folders). A busy item throws
  // std::runtime_error with the FSPathMakeRef text.
  FSRefItem(const std::string& path, int create_mode);
  FSRefItem(const std::string& path, int create_mode, std::shared_ptr<Platform::FileSystem> files);

  // Deletes the item (a folder must be empty), trying again at once while it
  // is busy, 6 attempts in all. Throws std::runtime_error "FSDeleteObject
  // failed for: <path>, with:<errno>".
  void Delete();

  // Unix seconds. Each throws std::runtime_error "<Operation> - FSGetCatalogInfo
  // failed for: <path>, with:<errno>" when the item cannot be read.
  int64_t FileCreatedAt();
  int64_t FileModifiedAt();
  uint32_t CreatorCode();
  uint32_t TypeCode();
  bool IsSymLink();

 private:
  Platform::ItemInfo info_for(const char* operation);
  void finder_info(const char* operation, uint32_t& type, uint32_t& creator);

  std::string path_;
  std::shared_ptr<Platform::FileSystem> files_;
};

}  // namespace Vantrel::IO

namespace Vantrel::FS {

// Sets the creation date that FSRefItem::FileCreatedAt reports for `path`
// (a final symbolic link is not followed). Throws std::runtime_error "Failed to
// obtain FSRef for <path>, error <errno>" when the item is missing, and
// "Failed to set creation date for <path>, error <errno>" when the date cannot
// be stored (ENOTSUP: the file system keeps no attributes).
void SetCreationDate(const std::string& path, int64_t seconds);
void SetCreationDate(const std::string& path, int64_t seconds, Platform::FileSystem& files);

}  // namespace Vantrel::FS
