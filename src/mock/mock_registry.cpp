/*
 * Keeps the running mock servers in a map guarded by one mutex. A start binds a loopback listener
 * and hands it to a server together with a shared state; an update swaps the table inside that
 * state, so the listener stays open. Compiling routes, binding, stopping and aborting are done
 * without the mutex held, which keeps other calls from waiting on them.
 */
#include "mock/mock_registry.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "dispatch/runtime.hpp"
#include "mock/mock_params.hpp"
#include "mock/mock_server.hpp"

namespace velkin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

AppError already_running(const std::string& id) {
  return AppError("already_running", "mock server " + id + " is already running");
}

}  // namespace

AppError mock_io_error(const boost::system::error_code& ec) {
  // Only codes of the system category are errno values; other categories number their errors their
  // own way, so just their text is passed on.
  if (ec.category() == boost::system::system_category()) return app_error_from_errno(ec.value());
  return AppError("io", ec.message());
}

AppError mock_bind_error(const boost::system::error_code& ec, uint16_t port) {
  if (ec == net::error::address_in_use)
    return AppError("port_in_use", "port " + std::to_string(port) + " is already in use");
  return mock_io_error(ec);
}

MockRegistry::~MockRegistry() { stop_all(); }

json MockRegistry::start(const StartParams& params, std::shared_ptr<EventSink> events) {
  {
    std::lock_guard lock(mutex_);
    // An early check that spares the compile and bind for an id in use. The mutex is then
    // released, so another start may take the id meanwhile, and the check is repeated before the
    // insert.
    if (servers_.count(params.id)) throw already_running(params.id);
  }
  // Compiled before a socket is opened, so bad routes throw without touching the port.
  RouteTableRef table = compile_routes(params.routes);
  const uint16_t fallback = params.fallback_status.value_or(404);
  if (fallback < 100 || fallback > 999) throw AppError("invalid_params", "bad fallbackStatus");

  boost::system::error_code ec;
  tcp::acceptor acceptor(Runtime::current().io());
  acceptor.open(tcp::v4(), ec);
  if (ec) throw mock_io_error(ec);
  // Lets a port be bound again while old connections linger in TIME_WAIT;
  // a port with a live listener stays refused.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), params.port), ec);
  if (ec) throw mock_bind_error(ec, params.port);
  // With reuse_address set, a port conflict may come up only at listen, hence the same error
  // mapping as for bind.
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw mock_bind_error(ec, params.port);
  // For a requested port of 0 the system has picked one, so the real number is read back from the
  // socket.
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) throw mock_io_error(ec);
  const uint16_t port = local.port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);

  std::lock_guard lock(mutex_);
  if (servers_.count(params.id)) throw already_running(params.id);  // the acceptor closes on the way out
  auto state = std::make_shared<MockServerState>(params.id, std::move(events), std::move(table), fallback);
  auto server = MockServer::serve(std::move(acceptor), state);
  servers_.emplace(params.id, RunningMock{url, std::move(state), std::move(server), port});
  return json{{"id", params.id}, {"port", port}, {"url", std::move(url)}};
}

void MockRegistry::stop(const std::string& id, std::function<void()> done) {
  std::shared_ptr<MockServer> server;
  {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(id);
    if (it != servers_.end()) {
      server = std::move(it->second.server);
      // The id is free from here on: a new start may use it while the old server is still
      // finishing its requests.
      servers_.erase(it);
    }
  }
  // For an unknown id `done` runs inside this call, before stop() returns.
  if (!server) return done();
  server->stop(kStopGrace, std::move(done));
}

json MockRegistry::list() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& [id, entry] : servers_)  // std::map: ascending byte order
    out.push_back(
        json{{"id", id}, {"port", entry.port}, {"routes", entry.state->routes()->size()}, {"url", entry.url}});
  return out;
}

void MockRegistry::update_routes(const UpdateParams& params) {
  // Compiled before the lookup, so a bad route throws and leaves the current table in force.
  RouteTableRef table = compile_routes(params.routes);
  std::lock_guard lock(mutex_);
  auto it = servers_.find(params.id);
  if (it == servers_.end()) throw AppError("not_found", "mock server " + params.id);
  it->second.state->replace_routes(std::move(table));
}

void MockRegistry::stop_all() {
  std::map<std::string, RunningMock> taken;
  {
    std::lock_guard lock(mutex_);
    // Emptying the map under the mutex means that a second call, such as the destructor's after an
    // explicit stop_all(), finds nothing left to abort.
    taken.swap(servers_);
  }
  for (auto& [id, entry] : taken)
    if (entry.server) entry.server->abort();
}

}  // namespace velkin
