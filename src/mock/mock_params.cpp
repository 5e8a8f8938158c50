/*
 * Turns the JSON params of the mock methods into typed structs, using lists that pair each key
 * with its presence rule, the member to fill and a reader for the value. The inner readers return
 * a ReadResult, so an error in one route travels up through the list and the record around it
 * until into_params_error() handles it at the outermost call. Only shape and number types are
 * checked here; compile_routes() judges status ranges, methods, headers and base64.
 */
#include "mock/mock_params.hpp"

#include "dispatch/record_reader.hpp"

namespace velkin {

namespace {

constexpr Presence kRequired = Presence::Required;
constexpr Presence kDefaulted = Presence::Defaulted;

ReadResult<RouteSpec> read_route_spec(const json& value) {
  RouteSpec spec;
  // An absent header list is empty; a list given as null is an error.
  auto r = read_record(value, "RouteSpec",
                       {record_field("method", kRequired, spec.method, read_string_value),
                        record_field("path", kRequired, spec.path, read_string_value),
                        record_field("status", kRequired, spec.status, read_u16_value),
                        record_field("headers", kDefaulted, spec.headers, try_read_string_pairs),
                        record_field("body", kDefaulted, spec.body, read_nullable_string),
                        record_field("bodyBase64", kDefaulted, spec.body_base64, read_nullable_string),
                        record_field("delayMs", kDefaulted, spec.delay_ms, read_nullable_u64)});
  if (!r) return Failed{std::move(r).error()};
  return spec;
}

// Takes and returns what a field reader does, so it can serve as the reader of "routes" below.
ReadResult<std::vector<RouteSpec>> read_route_specs(const json& value) {
  return read_list<RouteSpec>(value, read_route_spec);
}

}  // namespace

RouteSpec RouteSpec::from_json(const json& value) { return into_params_error(read_route_spec(value)); }

std::vector<RouteSpec> route_specs_from_json(const json& value) { return into_params_error(read_route_specs(value)); }

// The fields write straight into `p`. A port left out stays 0, which lets the system pick a free
// one at bind.
StartParams StartParams::from_json(const json& value) {
  StartParams p;
  // The port may be left out, but null is not a port.
  into_params_error(read_record(
      value, "StartParams",
      {record_field("id", kRequired, p.id, read_string_value), record_field("port", kDefaulted, p.port, read_u16_value),
       record_field("routes", kRequired, p.routes, read_route_specs),
       record_field("fallbackStatus", kDefaulted, p.fallback_status, read_nullable_u16)}));
  return p;
}

// Both members are required because an update replaces the whole table: routes not listed again
// are gone.
UpdateParams UpdateParams::from_json(const json& value) {
  UpdateParams p;
  into_params_error(read_record(value, "UpdateParams",
                                {record_field("id", kRequired, p.id, read_string_value),
                                 record_field("routes", kRequired, p.routes, read_route_specs)}));
  return p;
}

}  // namespace velkin
