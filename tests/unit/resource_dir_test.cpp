// Where the program looks for the files shipped beside it.
#include <gtest/gtest.h>

#include "lib/host_paths.hpp"

using velkin::resource_dir_for;

// A program in a directory named exactly `bin` gets the sibling `share/velkin`; elsewhere it gets
// `resources` beside itself. `/home/me/bin-tools/velkin` shows that a name merely starting with
// `bin` does not count.
TEST(resource_dir, installed_layout_and_build_tree) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/velkin", "/usr/share/velkin"},
      {"/opt/velkin-0.1.5-linux-x86_64/bin/velkin", "/opt/velkin-0.1.5-linux-x86_64/share/velkin"},
      {"/home/me/.local/bin/velkin", "/home/me/.local/share/velkin"},
      {"/home/me/src/velkin/build/velkin", "/home/me/src/velkin/build/resources"},
      {"/home/me/bin-tools/velkin", "/home/me/bin-tools/resources"},
  };
  for (const auto& [exe, dir] : cases) EXPECT_EQ(resource_dir_for(exe), dir) << exe;
}
