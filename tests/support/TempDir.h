#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away. Tests put every file they write inside one.
#include <filesystem>
#include <string>

namespace VantrelTest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `bytes` to path()/name (creating parent folders) and returns the path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;
  // Whole contents of a file; empty when it cannot be read.
  static std::string read(const std::filesystem::path& file);
  // Removes `folder` and everything in it, read-only folders too.
  static void remove_tree(const std::filesystem::path& folder);

 private:
  std::filesystem::path path_;
};

}  // namespace VantrelTest
