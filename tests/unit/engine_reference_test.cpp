// docs/ENGINE.md documents every method of the dispatcher's table, under a
// heading of its own, and no method the table lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/method_table.hpp"

namespace {

// Three parent_path() calls drop the file name, "unit" and "tests", which leaves the folder that
// holds docs. Moving this source to another depth needs a matching change here.
const std::filesystem::path kReference =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / "ENGINE.md";

// The method names of the reference: every heading "### `name`".
std::vector<std::string> documented_methods() {
  std::ifstream in(kReference);
  std::vector<std::string> out;
  std::string line;
  const std::string open = "### `";
  while (std::getline(in, line)) {
    // The prefix is 5 characters, so a line needs at least 7 to hold a name and its closing
    // backtick: "### `a`" has 7 and yields substr(5, 1), "a".
    if (line.rfind(open, 0) != 0 || line.size() < open.size() + 2 || line.back() != '`') continue;
    out.push_back(line.substr(open.size(), line.size() - open.size() - 1));
  }
  return out;
}

}  // namespace

TEST(engine_reference, documents_exactly_the_methods_of_the_table) {
  ASSERT_TRUE(std::filesystem::exists(kReference)) << kReference;
  std::vector<std::string> documented = documented_methods();
  std::set<std::string> in_doc(documented.begin(), documented.end());
  // The set drops repeats, so the sizes differ as soon as one name has two headings.
  EXPECT_EQ(in_doc.size(), documented.size()) << "a method is documented twice";

  std::vector<std::string> table = velkin::method_table().names();
  ASSERT_FALSE(table.empty());
  for (const std::string& name : table) EXPECT_TRUE(in_doc.count(name)) << name << " is missing from docs/ENGINE.md";
  std::set<std::string> in_table(table.begin(), table.end());
  // The reverse direction, which finds headings left behind by a removed or renamed method.
  for (const std::string& name : documented)
    EXPECT_TRUE(in_table.count(name)) << "docs/ENGINE.md documents " << name << ", which the method table lacks";
}
