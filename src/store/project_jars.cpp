#include "store/project_jars.hpp"

#include <algorithm>

#include "store/stored_jar.hpp"

namespace velkin {

std::shared_ptr<ProjectJars::Jar> ProjectJars::jar(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  auto& slot = jars_[project_id];
  if (!slot) slot = std::make_shared<Jar>(project_id);
  return slot;
}

void ProjectJars::make_current(Jar& j) {
  // Changes not yet written win over the row; they replace it when written.
  if (j.loaded && std::max(j.written, j.failed) < j.changes) return;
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

void ProjectJars::write(Jar& j, uint64_t change) {
  std::lock_guard writing(j.writing);
  std::string text;
  uint64_t through = 0;
  {
    std::lock_guard lock(j.mutex);
    if (j.written >= change) return;
    if (j.failed >= change) throw *j.failure;
    through = j.changes;
    try {
      text = write_stored_jar(j.jar);
    } catch (const AppError& e) {
      j.failure = e;
      drop(j, true);
      throw;
    }
  }
  try {
    save_stored_jar_text(*store_, j.project_id, text);
  } catch (const AppError& e) {
    // The memory holds what the store does not: it is loaded again at the
    // next use, and every change made so far is reported lost.
    std::lock_guard lock(j.mutex);
    j.failure = e;
    drop(j, true);
    throw;
  }
  std::lock_guard lock(j.mutex);
  if (j.written < through) {
    j.written = through;
    j.stored = std::move(text);
  }
}

std::string ProjectJars::cookie_header(const std::string& project_id, std::string_view url, int64_t now_ms) {
  auto j = jar(project_id);
  std::lock_guard lock(j->mutex);
  make_current(*j);
  return j->jar.cookie_header(url, now_ms);
}

void ProjectJars::store_from_response(const std::string& project_id, std::string_view url,
                                      const std::vector<std::string>& set_cookie_values, int64_t now_ms) {
  auto j = jar(project_id);
  uint64_t change = 0;
  {
    std::lock_guard lock(j->mutex);
    make_current(*j);
    if (j->jar.store_from_response(url, set_cookie_values, now_ms) == 0) return;
    change = ++j->changes;
  }
  write(*j, change);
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
  write(*j, change);
}

void ProjectJars::clear(const std::string& project_id) {
  auto j = jar(project_id);
  // No write of older contents may land after the row is gone.
  std::lock_guard writing(j->writing);
  std::lock_guard lock(j->mutex);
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
