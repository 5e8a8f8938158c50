#include "store/document_array.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

#include "base/json_text.hpp"
#include "base/large_text.hpp"

namespace velkin {

namespace {

// Makes room in `out` for `more` bytes and, once a few rows are in, for the
// `rows_left` rows still to come at the average length of the `rows_read`
// rows that took `bytes_read` bytes (a quarter to spare). Up to 256 rows in,
// it grows at most eightfold at a time, so that a first row far longer than
// the rest reserves little; from then on the average is trusted whole, so
// that a long answer is copied once or twice as it grows, not at every step.
void make_room(std::string& out, size_t more, size_t rows_read, size_t bytes_read, size_t rows_left) {
  if (out.capacity() - out.size() >= more) return;
  size_t wanted = out.size() + more;
  if (rows_read >= 16) {
    size_t expected = wanted + (bytes_read / rows_read + 1) * rows_left / 4 * 5;
    wanted = std::max(wanted, rows_read >= 256 ? expected : std::min(expected, out.capacity() * 8));
  }
  reserve_large(out, std::max(wanted, out.capacity() * 2));
}

// How many threads check a long array: one per processor, at most four.
size_t checking_threads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4); }

}  // namespace

DocumentArray::DocumentArray(std::string& out, size_t expected_rows)
    : out_(out), start_(out.size() + 1), expected_rows_(expected_rows) {
  out_ += '[';
}

void DocumentArray::add(Stmt& row) {
  sqlite3_stmt* raw = row.raw();
  const size_t rows = ends_.size();
  const bool is_text = sqlite3_column_type(raw, 0) == SQLITE_TEXT;
  const char* text = nullptr;
  size_t bytes = 0;
  if (is_text) {
    // The text first: the byte count is of the text as converted.
    text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    bytes = static_cast<size_t>(sqlite3_column_bytes(raw, 0));
  }
  make_room(out_, bytes + 1, rows, out_.size() - start_, expected_rows_ > rows ? expected_rows_ - rows : 0);
  if (rows > 0) out_ += ',';
  if (is_text) {
    out_.append(text, bytes);
  } else {
    try {
      row_document(row);
    } catch (...) {
      unreadable_.emplace_back(rows, std::current_exception());
    }
  }
  ends_.push_back(out_.size());
}

std::string_view DocumentArray::row_text(size_t i) const {
  size_t begin = i == 0 ? start_ : ends_[i - 1] + 1;
  return std::string_view(out_).substr(begin, ends_[i] - begin);
}

bool DocumentArray::rows_are_whole() const {
  auto check = [this](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!is_json_text(row_text(i))) return false;
    return true;
  };
  const size_t rows = ends_.size();
  const size_t threads = out_.size() - start_ < kSharedCheckBytes ? 1 : std::min(checking_threads(), rows);
  if (threads <= 1) return check(0, rows);
  // Parts of about equal bytes: part k ends at the first row past k/threads
  // of the text. Every part but the first runs on a thread of its own.
  std::vector<size_t> bounds{0};
  for (size_t k = 1; k < threads; ++k) {
    size_t at = start_ + (out_.size() - start_) * k / threads;
    size_t row = static_cast<size_t>(std::lower_bound(ends_.begin(), ends_.end(), at) - ends_.begin());
    bounds.push_back(std::max(row, bounds.back()));
  }
  bounds.push_back(rows);
  std::vector<std::future<bool>> parts;
  for (size_t k = 1; k < threads; ++k) {
    try {
      parts.push_back(std::async(std::launch::async, check, bounds[k], bounds[k + 1]));
    } catch (const std::system_error&) {
      // No thread to be had: checked here.
      parts.push_back(std::async(std::launch::deferred, check, bounds[k], bounds[k + 1]));
    }
  }
  bool whole = check(bounds[0], bounds[1]);
  for (auto& part : parts) whole = part.get() && whole;
  return whole;
}

void DocumentArray::finish() {
  if (unreadable_.empty() && rows_are_whole()) {
    out_ += ']';
    return;
  }
  write_again();
}

// The slow way, row by row in order, for an array with a row that failed
// the check: each row that fails is parsed, and written again or thrown.
void DocumentArray::write_again() {
  const std::string rows = out_.substr(start_);
  const size_t offset = start_;
  std::vector<size_t> ends = std::move(ends_);
  out_.resize(start_);
  auto unreadable = unreadable_.begin();
  for (size_t i = 0; i < ends.size(); ++i) {
    if (i > 0) out_ += ',';
    if (unreadable != unreadable_.end() && unreadable->first == i) std::rethrow_exception(unreadable->second);
    size_t begin = i == 0 ? 0 : ends[i - 1] + 1 - offset;
    std::string_view text = std::string_view(rows).substr(begin, ends[i] - offset - begin);
    if (is_json_text(text))
      out_ += text;
    else
      out_ += dump_json(document_from_text(text));
  }
  out_ += ']';
}

}  // namespace velkin
