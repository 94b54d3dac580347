/*
 * Checks which paths the helper's rules accept and which configuration text its parser takes.
 * Placement gets its roots as an argument, the extension checks get a bare path, and the parser
 * reads text held in memory, so the tests share no state and need no files of their own. The
 * tables run in loops, with SCOPED_TRACE naming the case that failed.
 */
#include "keldrin/PathPolicy.h"

#include <gtest/gtest.h>

#include "keldrin/HelperConfig.h"
#include "keldrin/PackageUninstaller.h"

namespace Vantrel::Keldrin {
namespace {

TEST(PathPolicyTest, PlacesOnlyCleanPathsStrictlyBelowARoot) {
  const std::vector<std::string> roots = {"/opt", "/usr/lib/vst3", "/home/ann"};
  struct Case {
    const char* path;
    const char* root;  // nullptr: refused
    const char* relative;
  };
  // A trailing slash is dropped from the relative part, but a root itself is refused with or
  // without one. "/optional/x" begins with the letters of "/opt" without lying below it, so
  // comparing prefixes alone would not do.
  const Case cases[] = {
      {"/opt/Vendor/Plugin.vst3", "/opt", "Vendor/Plugin.vst3"},
      {"/opt/Vendor/", "/opt", "Vendor"},
      {"/usr/lib/vst3/x", "/usr/lib/vst3", "x"},
      {"/home/ann/Music/a", "/home/ann", "Music/a"},
      {"/opt", nullptr, nullptr},
      {"/opt/", nullptr, nullptr},
      {"/", nullptr, nullptr},
      {"/optional/x", nullptr, nullptr},
      {"/etc/passwd", nullptr, nullptr},
      {"opt/x", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"/opt/../etc/passwd", nullptr, nullptr},
      {"/opt/a/./b", nullptr, nullptr},
      {"/opt/a//b", nullptr, nullptr},
      {"/opt/a/..", nullptr, nullptr},
      {"/home/ann/../bob/x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto placed = place_below_roots(c.path, roots);
    ASSERT_EQ(placed.has_value(), c.root != nullptr);
    if (placed) {
      EXPECT_EQ(placed->root, c.root);
      EXPECT_EQ(placed->relative, c.relative);
    }
  }
  // The length of 8 is given because a string built from the bare literal would end at the NUL and
  // become "/opt/a".
  EXPECT_FALSE(place_below_roots(std::string("/opt/a\0b", 8), roots));
}

TEST(PathPolicyTest, UninstallJudgesTheLastComponentsExtension) {
  struct Case {
    const char* path;
    bool bundle;
    bool file;
  };
  // "/opt/x.app/" matches neither kind, since nothing follows its last slash; a caller has to trim
  // the slash first.
  const Case cases[] = {
      {"/opt/A.app", true, false},       {"/opt/B.VST3", true, false},
      {"/opt/c.component", true, false}, {"/opt/d.pdf", false, true},
      {"/opt/x.y/readme", false, false}, {"/opt/x.app/", false, false},
      {"/opt/noext", false, false},      {"/opt/../../home/u/notes.pdf/..", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isAllowedBundleExtension(c.path), c.bundle);
    EXPECT_EQ(isAllowedFileExtension(c.path), c.file);
  }
  EXPECT_EQ(makePathWithoutTrailingSlash("/opt/A.app/"), "/opt/A.app");
  // Just one slash goes, so a doubled one still leaves a path ending in a slash.
  EXPECT_EQ(makePathWithoutTrailingSlash("/opt/A.app//"), "/opt/A.app/");
}

TEST(HelperConfigTest, ParsesKeysAndRefusesBadValues) {
  // Repeated allowed_root lines add up in order, and a "#" after a value starts a comment.
  auto parsed = parse_helper_config(
      "# comment\n"
      "installer = /usr/bin/apt-get\ninstaller_style = apt\n"
      "allowed_root = /srv/plugins/\nallowed_root=/opt\n"
      "child_time_limit_seconds = 30  # short\nworkers = 2\n"
      "max_connections_per_user = 3\nconnections_kept_for_root = 0\nidle_timeout_seconds = 5\n");
  ASSERT_TRUE(parsed.config) << parsed.error;
  EXPECT_EQ(parsed.config->installer, "/usr/bin/apt-get");
  EXPECT_EQ(parsed.config->installer_style, InstallerStyle::kApt);
  EXPECT_EQ(parsed.config->allowed_roots, (std::vector<std::string>{"/srv/plugins", "/opt"}));
  EXPECT_EQ(parsed.config->child_time_limit, std::chrono::seconds(30));
  EXPECT_EQ(parsed.config->workers, 2u);
  EXPECT_TRUE(parsed.config->pkgutil.empty());
  EXPECT_EQ(parsed.config->max_connections_per_user, 3u);
  EXPECT_EQ(parsed.config->connections_kept_for_root, 0u);
  EXPECT_EQ(parsed.config->idle_timeout, std::chrono::seconds(5));

  // Each text is parsed by itself. Zero is refused for workers, max_connections_per_user and
  // idle_timeout_seconds, while connections_kept_for_root takes it above and refuses -1 here.
  for (const char* bad : {"installer = dpkg\n", "allowed_root = /\n", "allowed_root = /opt/../etc\n",
                          "workers = 0\n", "workers = many\n", "colour = blue\n", "no equals sign\n",
                          "installer_style = rpm\n", "max_connections_per_user = 0\n", "idle_timeout_seconds = 0\n",
                          "connections_kept_for_root = -1\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_helper_config(bad).config);
  }
}

}  // namespace
}  // namespace Vantrel::Keldrin
