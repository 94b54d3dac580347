/*
 * Keeps the login item and the sidebar favourites as text files under the configuration folder.
 * Nothing is cached: each query or change reads the file concerned afresh, and changes go through
 * writeWhole. The login item is recognised by its Exec line, so inserting and looking up must
 * quote the program path in the same way. An empty configuration folder makes every operation
 * return false.
 */
#include <sys/stat.h>

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/desktop/linux/DesktopLoginItems.h"

namespace Vantrel::Platform {
namespace fs = std::filesystem;
namespace {

// An Exec argument of a desktop entry is quoted with double quotes,
// with ", `, $ and \ escaped by a backslash; the file itself escapes \ again.
std::string quoteExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Two backslashes go in front, because reading the file turns them into one, which then
    // escapes the character: $ is written as \\$. A backslash itself becomes four, which the two
    // readings reduce to two and then one.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') out += "\\\\\\";
    out += c;
  }
  return out + "\"";
}

bool writeWhole(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    if (!(out << text) || !out.flush()) return false;
  }
  fs::rename(tmp, path, ec);
  return !ec;
}

// A missing file reads as empty text, which callers treat as having no entries.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopLoginItems : public LoginItems {
 public:
  DesktopLoginItems(std::string config, std::string identifier)
      : config_(std::move(config)), identifier_(std::move(identifier)) {}

  bool insertLoginItem(const std::string& programPath) override {
    if (config_.empty() || programPath.empty()) return false;
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=Vantrel\nExec=" + quoteExecArgument(programPath) + " " +
        kLoginItemArgument + "\nX-GNOME-Autostart-enabled=true\n";
    return writeWhole(entryPath(), entry);
  }
  bool removeLoginItem(const std::string& programPath) override {
    // An entry that runs another program is left in place and counts as not found.
    if (!hasLoginItem(programPath)) return false;
    std::error_code ec;
    return fs::remove(entryPath(), ec);
  }
  bool hasLoginItem(const std::string& programPath) override {
    if (config_.empty() || programPath.empty()) return false;
    const std::string text = readWhole(entryPath());
    // The closing quote and the space after it make the whole path match: /opt/app does not match
    // an entry for /opt/app2. The leading line feed ties the match to the start of a line.
    return text.find("\nExec=" + quoteExecArgument(programPath) + " ") != std::string::npos;
  }
  bool insertFavoriteFirst(const std::string& folder, const std::string& name) override {
    if (config_.empty()) return false;
    const fs::path file = fs::path(config_) / "gtk-3.0" / "bookmarks";
    const std::string uri = QUrl::fromLocalFile(QString::fromStdString(folder)).toString(QUrl::FullyEncoded).toStdString();
    std::string text = uri + " " + name + "\n";
    std::istringstream old(readWhole(file));
    for (std::string line; std::getline(old, line);) {
      if (line == uri || line.rfind(uri + " ", 0) == 0) continue;  // one entry for the folder
      text += line + "\n";
    }
    return writeWhole(file, text);
  }

 private:
  fs::path entryPath() const { return fs::path(config_) / "autostart" / (identifier_ + ".desktop"); }
  std::string config_;
  std::string identifier_;
};

}  // namespace

std::unique_ptr<LoginItems> makeDesktopLoginItems(std::string configFolder, std::string identifier) {
  return std::make_unique<DesktopLoginItems>(std::move(configFolder), std::move(identifier));
}

}  // namespace Vantrel::Platform
