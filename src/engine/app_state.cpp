/*
 * Builds and tears down the state that calls run against. AppState::open makes the data folder
 * first, since the database and the key file both live in it, then opens the store, settles on a
 * master key and passes the parts to the private constructor. The destructor releases the shared
 * parts in an order of its own, not the reverse of their declaration.
 */
#include "engine/app_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>

namespace velkin {

void create_data_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return;  // the current folder, which exists
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw app_error_from_errno(EEXIST);
    return;
  }
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw app_error_from_io(ec);
  }
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw app_error_from_errno(errno);
}

// Members are initialised in the order the class declares them, so store is already set when
// HttpState is built from it; the parameter s has been moved from by then.
AppState::AppState(std::shared_ptr<Store> s, SecretCipher c, std::shared_ptr<EventSink> e, std::filesystem::path dir,
                   std::filesystem::path db)
    : store(std::move(s)),
      cipher(c),
      events(std::move(e)),
      http_state(std::make_shared<HttpState>(store)),
      ws_registry(std::make_shared<WsRegistry>()),
      sse_registry(std::make_unique<SseRegistry>()),
      mock_registry(std::make_unique<MockRegistry>()),
      data_dir(std::move(dir)),
      db_path(std::move(db)) {}

std::shared_ptr<AppState> AppState::open(const std::filesystem::path& data_dir, SecretBackend backend,
                                         std::shared_ptr<EventSink> events) {
  create_data_dir(data_dir);
  std::filesystem::path db_path = data_dir / "velkin.db";
  auto store = std::make_shared<Store>(db_path, Store::open(db_path));

  MasterKey key;
  // Follows the backend whose key was really taken: after a failed keychain read it becomes File,
  // and the cipher is given that instead of the caller's choice.
  SecretBackend used = backend;
  switch (backend) {
    case SecretBackend::Keychain: try { key = keychain_master_key();
      } catch (const KeychainError& e) {
        std::cerr << "velkin: OS keychain unavailable (" << e.message << "); falling back to master.key file\n"
                  << std::flush;
        key = file_master_key(data_dir / "master.key");
        used = SecretBackend::File;
      }
      break;
    case SecretBackend::File: key = file_master_key(data_dir / "master.key"); break;
    case SecretBackend::Memory: key = new_master_key(); break;
  }
  return std::shared_ptr<AppState>(
      new AppState(std::move(store), SecretCipher(key, used), std::move(events), data_dir, db_path));
}

AppState::~AppState() {
  store.reset();
  http_state.reset();
  ws_registry.reset();
  sse_registry.reset();
  // The mock registry is stopped while events still holds its reference to the sink.
  if (mock_registry) mock_registry->stop_all();
  mock_registry.reset();
  events.reset();
}

}  // namespace velkin
