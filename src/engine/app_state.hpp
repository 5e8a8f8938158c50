#pragma once
// The engine state every call runs against: the store, the secrets cipher
// and each family's state. Each family's methods see only their own part
// (engine/method_table.cpp picks it out).
#include <filesystem>
#include <memory>

#include "dispatch/event_sink.hpp"
#include "http/http_state.hpp"
#include "mock/mock_registry.hpp"
#include "sse/sse_registry.hpp"
#include "store/secrets.hpp"
#include "store/store.hpp"
#include "ws/ws_registry.hpp"

namespace velkin {

class AppState {
 public:
  // Creates the data directory, opens the store, obtains the master key and
  // builds the empty HTTP state and registries. Blocks; throws AppError.
  static std::shared_ptr<AppState> open(const std::filesystem::path& data_dir, SecretBackend backend,
                                        std::shared_ptr<EventSink> events);
  ~AppState();

  std::shared_ptr<Store> store;
  SecretCipher cipher;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<HttpState> http_state;
  std::shared_ptr<WsRegistry> ws_registry;
  std::unique_ptr<SseRegistry> sse_registry;
  std::unique_ptr<MockRegistry> mock_registry;
  std::filesystem::path data_dir;
  std::filesystem::path db_path;

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

 private:
  AppState(std::shared_ptr<Store> s, SecretCipher c, std::shared_ptr<EventSink> e, std::filesystem::path dir,
           std::filesystem::path db);
};

// Creates the folder and its missing parents; the last folder is made
// private to its owner (mode 0700) when this call creates it.
void create_data_dir(const std::filesystem::path& dir);

}  // namespace velkin
