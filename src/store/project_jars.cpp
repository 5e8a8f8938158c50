#include "store/project_jars.hpp"

#include <algorithm>
#include <future>

#include "store/stored_jar.hpp"

namespace velkin {

std::shared_ptr<ProjectJars::Jar> ProjectJars::jar(const std::string& project_id) {
  {
    std::shared_lock read(mutex_);
    if (auto it = jars_.find(project_id); it != jars_.end()) return it->second;
  }
  std::lock_guard lock(mutex_);
  auto& slot = jars_[project_id];
  if (!slot) slot = std::make_shared<Jar>(project_id);
  return slot;
}

namespace {

// Changes not yet written win over the row; they replace it when written.
bool holds_unwritten(uint64_t changes, uint64_t written, uint64_t failed) {
  return std::max(written, failed) < changes;
}

}  // namespace

bool ProjectJars::current(const Jar& j) {
  if (!j.loaded) return false;
  if (holds_unwritten(j.changes, j.written, j.failed)) return true;
  std::optional<int64_t> version = store_->try_data_version();
  return version && *version == j.data_version;
}

void ProjectJars::make_current(Jar& j) {
  if (j.loaded && holds_unwritten(j.changes, j.written, j.failed)) return;
  // Read before the row: a version seen with the row as it was known stays
  // the jar's mark until someone else commits.
  std::optional<int64_t> version = store_->try_data_version();
  if (j.loaded) {
    if (version && *version == j.data_version) return;
    if (cookie_row_holds(*store_, j.project_id, j.stored)) {
      if (version) j.data_version = *version;
      return;
    }
  }
  j.loaded = false;
  std::optional<std::string> text = read_cookie_row(*store_, j.project_id);
  j.jar = text ? read_stored_jar(*text) : CookieJar();
  j.stored = std::move(text);
  j.data_version = version.value_or(-1);
  j.loaded = true;
}

void ProjectJars::drop(Jar& j, bool lost) {
  j.loaded = false;
  j.jar.clear();
  j.stored.reset();
  (lost ? j.failed : j.written) = j.changes;
}

ProjectJars::Answers ProjectJars::take_settled(Jar& j) {
  Answers answers;
  auto keep = j.waiting.begin();
  for (auto& [change, durable] : j.waiting) {
    if (j.written >= change)
      answers.emplace_back(std::move(durable), std::nullopt);
    else if (j.failed >= change)
      answers.emplace_back(std::move(durable), j.failure);
    else
      *keep++ = {change, std::move(durable)};
  }
  j.waiting.erase(keep, j.waiting.end());
  return answers;
}

void ProjectJars::answer(Answers& answers) {
  for (auto& [durable, outcome] : answers) {
    try {
      durable(std::move(outcome));
    } catch (...) {
      // An answer that cannot be given does not stop the others.
    }
  }
}

void ProjectJars::write(const std::shared_ptr<Store>& store, const std::shared_ptr<Jar>& j, uint64_t change,
                        Durable durable) {
  std::unique_lock lock(j->mutex);
  j->waiting.emplace_back(change, std::move(durable));
  if (Answers answers = take_settled(*j); !answers.empty()) {
    lock.unlock();
    answer(answers);
    return;
  }
  if (!j->writing) start_write(store, j, lock);
}

void ProjectJars::start_write(const std::shared_ptr<Store>& store, const std::shared_ptr<Jar>& j,
                              std::unique_lock<std::shared_mutex>& lock) {
  const uint64_t through = j->changes;
  std::shared_ptr<const std::string> text;
  try {
    text = std::make_shared<const std::string>(write_stored_jar(j->jar));
  } catch (const AppError& e) {
    j->failure = e;
    drop(*j, true);
    Answers answers = take_settled(*j);
    lock.unlock();
    j->settled.notify_all();
    answer(answers);
    return;
  }
  j->writing = true;
  lock.unlock();
  // The round may commit on this thread and end the write before this returns.
  store->commit_together(cookie_row_write(j->project_id, text),
                         [store, j, through, text](std::optional<AppError> failure) {
                           end_write(store, j, through, text, std::move(failure));
                         });
}

void ProjectJars::end_write(const std::shared_ptr<Store>& store, const std::shared_ptr<Jar>& j, uint64_t through,
                            const std::shared_ptr<const std::string>& text, std::optional<AppError> failure) {
  std::unique_lock lock(j->mutex);
  j->writing = false;
  if (failure) {
    // The memory holds what the store does not: it is loaded again at the
    // next use, and every change made so far is reported lost.
    j->failure = std::move(failure);
    drop(*j, true);
  } else if (j->written < through) {
    j->written = through;
    j->stored = *text;
  }
  Answers answers = take_settled(*j);
  if (!j->waiting.empty()) {
    // Called from the end of a commit round, so this joins the next round.
    start_write(store, j, lock);
  } else {
    lock.unlock();
    j->settled.notify_all();
  }
  answer(answers);
}

std::string ProjectJars::cookie_header(const std::string& project_id, std::string_view url, int64_t now_ms) {
  auto j = jar(project_id);
  {
    std::shared_lock read(j->mutex);
    if (current(*j)) return j->jar.cookie_header(url, now_ms);
  }
  std::lock_guard lock(j->mutex);
  make_current(*j);
  return j->jar.cookie_header(url, now_ms);
}

bool ProjectJars::store_from_response(const std::string& project_id, std::string_view url,
                                      const std::vector<std::string>& set_cookie_values, int64_t now_ms,
                                      Durable durable) {
  auto j = jar(project_id);
  // Nothing to store: a jar in memory was current a moment ago, when the
  // request's Cookie header was made.
  if (set_cookie_values.empty()) {
    std::shared_lock read(j->mutex);
    if (j->loaded) return false;
  }
  uint64_t change = 0;
  {
    std::lock_guard lock(j->mutex);
    if (set_cookie_values.empty() && j->loaded) return false;
    make_current(*j);
    if (j->jar.store_from_response(url, set_cookie_values, now_ms) == 0) return false;
    change = ++j->changes;
  }
  write(store_, j, change, std::move(durable));
  return true;
}

namespace {

// Waits for the outcome a Durable callback hands over; throws a failure.
struct DurableWait {
  std::promise<std::optional<AppError>> outcome;
  ProjectJars::Durable callback() {
    return [this](std::optional<AppError> failure) { outcome.set_value(std::move(failure)); };
  }
  void wait() {
    if (std::optional<AppError> failure = outcome.get_future().get()) throw std::move(*failure);
  }
};

}  // namespace

void ProjectJars::store_from_response(const std::string& project_id, std::string_view url,
                                      const std::vector<std::string>& set_cookie_values, int64_t now_ms) {
  DurableWait durable;
  if (store_from_response(project_id, url, set_cookie_values, now_ms, durable.callback())) durable.wait();
}

std::vector<CookieRecord> ProjectJars::list(const std::string& project_id, int64_t now_ms) {
  auto j = jar(project_id);
  std::lock_guard lock(j->mutex);
  make_current(*j);
  return cookie_records(j->jar, now_ms);
}

void ProjectJars::remove(const std::string& project_id, const std::string& domain, const std::string& path,
                         const std::string& name) {
  auto j = jar(project_id);
  uint64_t change = 0;
  {
    std::lock_guard lock(j->mutex);
    make_current(*j);
    j->jar.remove(domain, path, name);
    change = ++j->changes;
  }
  DurableWait durable;
  write(store_, j, change, durable.callback());
  durable.wait();
}

void ProjectJars::clear(const std::string& project_id) {
  auto j = jar(project_id);
  // No write of older contents may land after the row is gone.
  std::unique_lock lock(j->mutex);
  j->settled.wait(lock, [&] { return !j->writing && j->waiting.empty(); });
  delete_cookie_row(*store_, project_id);
  drop(*j, false);
}

void ProjectJars::forget(const std::string& project_id) {
  std::shared_ptr<Jar> j;
  {
    std::lock_guard lock(mutex_);
    auto it = jars_.find(project_id);
    if (it == jars_.end()) return;
    j = std::move(it->second);
    jars_.erase(it);
  }
  std::lock_guard lock(j->mutex);
  drop(*j, false);
}

void ProjectJars::forget_all() {
  std::unordered_map<std::string, std::shared_ptr<Jar>> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(jars_);
  }
  for (auto& [id, j] : old) {
    std::lock_guard lock(j->mutex);
    drop(*j, false);
  }
}

}  // namespace velkin
