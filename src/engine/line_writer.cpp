/*
 * Gathers lines from many threads and sends them to the descriptor with one thread writing at a
 * time. A caller that finds no write under way becomes the writer and goes on until the queue is
 * empty, including what others add meanwhile. mutex_ guards the queue and the flags but is
 * released during the system call; drained_ wakes callers held by the cap, and close().
 */
#include "engine/line_writer.hpp"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "base/large_text.hpp"

namespace velkin {

void LineWriter::write(std::string text) {
  text.push_back('\n');
  enqueue(&text, 1);
}

void LineWriter::write(std::string head, std::string body, std::string tail) {
  tail.push_back('\n');
  std::string pieces[] = {std::move(head), std::move(body), std::move(tail)};
  enqueue(pieces, 3);
}

void LineWriter::enqueue(std::string* pieces, size_t count) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += pieces[i].size();
  std::unique_lock lock(mutex_);
  // The size is tested before this call's bytes are added, so a single call can pass the cap. With
  // no writer at work nobody else would drain the queue, so the caller goes on and writes.
  drained_.wait(lock, [&] { return closed_ || !writing_ || queued_bytes_ < max_queued_; });
  if (closed_ || broken_) return;
  queued_bytes_ += bytes;
  for (size_t i = 0; i < count; ++i) {
    // Empty pieces are left out: a writev of nothing but empty buffers returns 0, which write_all
    // takes for a failure.
    if (!pieces[i].empty()) queue_.push_back(std::move(pieces[i]));
  }
  if (writing_) return;  // the writing thread takes it along
  write_queued(lock);
}

void LineWriter::write_lines(std::vector<std::string>& lines) {
  for (auto& line : lines) line.push_back('\n');
  enqueue(lines.data(), lines.size());
  lines.clear();
}

void LineWriter::close() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return !writing_; });
  if (!queue_.empty()) write_queued(lock);
  closed_ = true;
  drained_.notify_all();
}

void LineWriter::write_queued(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  std::vector<std::string> batch;
  while (!queue_.empty()) {
    batch.swap(queue_);
    queued_bytes_ = 0;
    lock.unlock();
    drained_.notify_all();
    // Reading broken_ without the lock works because only the writing thread sets it, and that is
    // this thread.
    bool written = broken_ ? false : write_all(batch);
    for (std::string& line : batch) give_back_large(line);
    batch.clear();
    lock.lock();
    if (!written) broken_ = true;
  }
  writing_ = false;
  drained_.notify_all();
}

bool LineWriter::write_all(std::vector<std::string>& lines) {
  constexpr size_t kMaxIov = std::min<size_t>(IOV_MAX, 1024);
  std::vector<iovec> iov;
  iov.reserve(std::min(lines.size(), kMaxIov));
  size_t next = 0;  // first line not yet in iov
  while (next < lines.size() || !iov.empty()) {
    while (iov.size() < kMaxIov && next < lines.size()) {
      iov.push_back({lines[next].data(), lines[next].size()});
      ++next;
    }
    ssize_t n = ::writev(fd_, iov.data(), static_cast<int>(iov.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the reader went away: the rest is dropped
    // Drops what went out; a line cut short stays at the front.
    size_t done = static_cast<size_t>(n), k = 0;
    while (k < iov.size() && done >= iov[k].iov_len) done -= iov[k++].iov_len;
    // With buffers of 10, 20 and 30 bytes and n = 25, k is 1 and done is 15: the first buffer
    // goes, and the second resumes 15 bytes in with 5 left.
    iov.erase(iov.begin(), iov.begin() + static_cast<std::ptrdiff_t>(k));
    if (!iov.empty() && done > 0) {
      iov.front().iov_base = static_cast<char*>(iov.front().iov_base) + done;
      iov.front().iov_len -= done;
    }
  }
  return true;
}

}  // namespace velkin
