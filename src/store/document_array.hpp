#pragma once
// A JSON array of the stored documents a query reads (column 0 of each row),
// written as text. Each stored text passes through unparsed once it is
// checked to be whole JSON: a long array is checked once all its rows are
// read, in parts on a few threads at once; a short one on the caller's thread.
//
// A text that fails the check is read as row_document reads it: when the
// reader takes it, it is written again; when not, the first such row (in the
// query's order) fails the whole array with row_document's error.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlite.hpp"

namespace velkin {

class DocumentArray {
 public:
  // Below this many bytes of rows the check runs on the caller's thread.
  static constexpr size_t kSharedCheckBytes = size_t(1) << 20;

  // Writes into `out`, after what it holds; `expected_rows` (how many rows
  // the query is about to read, when known) sizes the text.
  explicit DocumentArray(std::string& out, size_t expected_rows = 0);

  // The row the statement stands on.
  void add(Stmt& row);
  // Closes the array once every row is checked.
  void finish();

 private:
  std::string_view row_text(size_t i) const;
  bool rows_are_whole() const;
  void write_again();

  std::string& out_;
  size_t start_;  // where the first row begins in out_
  size_t expected_rows_;
  std::vector<size_t> ends_;  // where each row ends in out_
  // Rows whose column is not text (left empty), with the error reading them
  // gave, in row order.
  std::vector<std::pair<size_t, std::exception_ptr>> unreadable_;
};

}  // namespace velkin
