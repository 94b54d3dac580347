#pragma once
// Session login items and sidebar favourites of the desktop.
//
// Login items: XDG autostart entries in <config>/autostart. Ours is
// "<identifier>.desktop" whose Exec line runs the program with the argument
// --login-item, which tells the program it was started as a login item.
//
// Sidebar favourites: the GTK bookmarks file <config>/gtk-3.0/bookmarks, one
// "file:///path Name" per line.
//
// Main thread only. Files are written whole (temporary file and rename).
#include <memory>
#include <string>

namespace Vantrel::Platform {

inline constexpr const char* kLoginItemArgument = "--login-item";

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  // Adds (last) the login item for `programPath`. False when it cannot be written.
  virtual bool insertLoginItem(const std::string& programPath) = 0;
  // Removes the first login item that runs `programPath`. False when none was there.
  virtual bool removeLoginItem(const std::string& programPath) = 0;
  virtual bool hasLoginItem(const std::string& programPath) = 0;
  // Puts `folder` first among the sidebar favourites with `name`.
  virtual bool insertFavoriteFirst(const std::string& folder, const std::string& name) = 0;
};

}  // namespace Vantrel::Platform
