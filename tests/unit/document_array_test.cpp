#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/json_text.hpp"
#include "store/document_array.hpp"

namespace velkin {
namespace {

// An in-memory table of documents in row order.
class Documents {
 public:
  Documents() {
    sqlite3_open(":memory:", &db_);
    exec_batch(db_, "CREATE TABLE docs (n INTEGER PRIMARY KEY, data)");
  }
  ~Documents() { sqlite3_close(db_); }

  void add(const std::string& text) {
    Stmt s(db_, "INSERT INTO docs (data) VALUES (?1)");
    s.bind(1, text).run();
    texts_.push_back(text);
  }
  void set(size_t row, const std::string& text) {
    Stmt(db_, "UPDATE docs SET data = ?1 WHERE n = ?2").bind(1, text).bind(2, int64_t(row + 1)).run();
  }
  void set_blob(size_t row) {
    Stmt(db_, "UPDATE docs SET data = X'7B7D' WHERE n = ?1").bind(1, int64_t(row + 1)).run();
  }
  void restore(size_t row) { set(row, texts_[row]); }
  // The row's text cut short by its last byte, a blank in its place: the
  // rows keep their lengths, and so where a shared check splits them.
  std::string cut(size_t row) const { return texts_[row].substr(0, texts_[row].size() - 1) + " "; }

  // The array as the store writes it, after a prefix that must stay.
  std::string read(size_t expected_rows = 0) {
    std::string out = "prefix:";
    Stmt s(db_, "SELECT data FROM docs ORDER BY n");
    DocumentArray array(out, expected_rows);
    while (s.step()) array.add(s);
    array.finish();
    EXPECT_EQ(out.substr(0, 7), "prefix:");
    return out.substr(7);
  }
  std::string joined() const {
    std::string out = "[";
    for (size_t i = 0; i < texts_.size(); ++i) out += (i ? "," : "") + texts_[i];
    return out + "]";
  }
  size_t size() const { return texts_.size(); }

 private:
  sqlite3* db_ = nullptr;
  std::vector<std::string> texts_;
};

std::string doc(size_t i, size_t pad) {
  return dump_json(json{{"id", "n" + std::to_string(i)}, {"pad", std::string(pad, 'x')}, {"note", "caf\u00e9 \"q\""}});
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.code + ": " + e.message;
  }
  return "no error";
}

std::string reading_error(const std::string& text) {
  return error_of([&] { document_from_text(text); });
}

TEST(DocumentArray, LongAndShortArraysComeBackAsStored) {
  // Rows of mixed sizes: a long first row, a few far longer than the rest.
  for (size_t rows : {0, 1, 7, 6000}) {
    Documents d;
    for (size_t i = 0; i < rows; ++i) d.add(doc(i, i == 0 ? 20000 : i % 997 == 0 ? 300000 : i % 13));
    EXPECT_EQ(d.read(), d.joined()) << rows;
    EXPECT_EQ(d.read(rows), d.joined()) << rows;
  }
}

// A row that is not whole JSON fails the array with its own error wherever it
// lies, the first in order when there are several, however the check is
// shared out; a row that is not text fails it as reading the row does.
TEST(DocumentArray, TheFirstRowThatIsNotJsonFailsTheArray) {
  for (size_t rows : {size_t(10), size_t(4400)}) {
    Documents d;
    for (size_t i = 0; i < rows; ++i) d.add(doc(i, 200));
    ASSERT_EQ(rows > 10, d.joined().size() > DocumentArray::kSharedCheckBytes);
    // Every row near where the parts of a shared check begin and end.
    std::set<size_t> at{0, rows - 1};
    for (size_t k = 1; k < 12; ++k)
      for (size_t j = rows * k / 12 - std::min<size_t>(rows * k / 12, 2); j <= rows * k / 12 + 2 && j < rows; ++j)
        at.insert(j);
    for (size_t row : at) {
      d.set(row, d.cut(row));
      EXPECT_EQ(error_of([&] { d.read(); }), reading_error(d.cut(row))) << rows << " rows, at " << row;
      d.restore(row);
    }
    // Two bad rows, the later one checked first when the check is shared.
    d.set(rows - 1, "[1,");
    d.set(rows / 3, "nope");
    EXPECT_EQ(error_of([&] { d.read(); }), reading_error("nope")) << rows;
    d.set_blob(rows / 2);
    EXPECT_EQ(error_of([&] { d.read(); }), reading_error("nope")) << rows;
    d.restore(rows / 3);
    EXPECT_EQ(error_of([&] { d.read(); }), "db: Invalid column type Blob at index: 0, name: data") << rows;
    d.restore(rows / 2);
    d.restore(rows - 1);
    EXPECT_EQ(d.read(), d.joined()) << rows;
  }
}

}  // namespace
}  // namespace velkin
