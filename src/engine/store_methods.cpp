// The workspace store's methods: projects, environments, nodes, bundles,
// history, key-value settings, cookie jars and backups.
#include "base/clock.hpp"
#include "dispatch/dispatcher.hpp"
#include "engine/app_state.hpp"
#include "engine/method_table.hpp"
#include "base/params.hpp"
#include "store/backup.hpp"
#include "engine/commit_answer.hpp"
#include "store/history.hpp"
#include "store/kv.hpp"
#include "store/records.hpp"

namespace velkin {

void commit_and_answer(Store& store, Store::Write write, Reply reply) {
  store.commit_together(std::move(write), [reply = std::move(reply)](std::optional<AppError> failure) {
    if (failure)
      reply.fail(std::move(*failure));
    else
      reply.ok(nullptr);
  });
}

namespace {

void add_project_methods(MethodTable& t) {
  t.add_sync("projects.list", [](AppState& s, const json&) -> json { return list_projects(*s.store); });
  t.add_sync("projects.upsert", [](AppState& s, const json& p) -> json {
    // The params are const, so a copy is blanked and stored, and that same copy is the answer; the
    // caller gets the blanked document back, not what it sent.
    json doc = p;
    blank_secret_variables(doc);
    // scrub_wal runs after with() has returned, and only when upsert_project reports true. The
    // upserts for environments and nodes follow the same pattern.
    if (s.store->with([&](sqlite3* db) { return upsert_project(db, doc); })) s.store->scrub_wal();
    return doc;
  });
  t.add_sync("projects.delete", [](AppState& s, const json& p) -> json {
    std::string id = required_str_param(p, "id");
    delete_project(*s.store, id);
    // The jars are forgotten after the delete, so a delete that throws leaves the project's
    // cookies in place.
    s.http_state->cookie_jars.forget(id);
    return nullptr;
  });

  t.add_sync("environments.list", [](AppState& s, const json& p) -> json {
    return list_environments(*s.store, required_str_param(p, "projectId"));
  });
  t.add_sync("environments.upsert", [](AppState& s, const json& p) -> json {
    json doc = p;
    // Environments have a blanking function of their own; projects and nodes share
    // blank_secret_variables.
    blank_environment_secrets(doc);
    if (s.store->with([&](sqlite3* db) { return upsert_environment(db, doc); })) s.store->scrub_wal();
    return doc;
  });
  t.add_sync("environments.delete", [](AppState& s, const json& p) -> json {
    delete_environment(*s.store, required_str_param(p, "id"));
    return nullptr;
  });

  t.add_sync("nodes.list", [](AppState& s, const json& p) -> json {
    return list_nodes(*s.store, required_str_param(p, "projectId"));
  });
  t.add_sync("nodes.upsert", [](AppState& s, const json& p) -> json {
    json doc = p;
    blank_secret_variables(doc);
    if (s.store->with([&](sqlite3* db) { return upsert_node(db, doc); })) s.store->scrub_wal();
    return doc;
  });
  // The params are the handler's own: the nodes are blanked in place, not copied.
  t.add_async("nodes.upsertMany", [](const std::shared_ptr<AppState>& s, json p, const Reply& reply) {
    auto nodes = p.find("nodes");
    // A missing member and one of another type get the same error, before anything is written.
    if (nodes == p.end() || !nodes->is_array()) throw AppError("invalid_params", "missing array 'nodes'");
    upsert_nodes(*s->store, *nodes);
    reply.ok(nullptr);
  });
  t.add_sync("nodes.delete", [](AppState& s, const json& p) -> json {
    delete_node_tree(*s.store, required_str_param(p, "id"));
    return nullptr;
  });

  t.add_async("bundle.get", [](const std::shared_ptr<AppState>& s, const json& p, const Reply& reply) {
    // The bundle arrives as ready text and is passed on through ok_text, without building a json
    // value here.
    reply.ok_text(get_bundle_text(*s->store, required_str_param(p, "projectId")));
  });
  t.add_sync("bundle.put", [](AppState& s, const json& p) -> json {
    const json* project = param_member(p, "project");
    if (!project) throw AppError("invalid_params", "missing 'project'");
    // Stays empty when "secrets" is absent or not an array, so put_bundle can tell "no secrets
    // given" from an empty list, which arrives as a present vector with no rows.
    std::optional<std::vector<SecretRow>> secrets;
    if (const json* items = param_member(p, "secrets"); items && items->is_array())
      secrets = encrypt_bundle_secrets(s.cipher, *items);
    // Both arrays are read before put_bundle is called, so a missing one throws while the stored
    // bundle is still untouched.
    json environments = required_array_param(p, "environments");
    json nodes = required_array_param(p, "nodes");
    put_bundle(*s.store, *project, std::move(environments), std::move(nodes), secrets);
    return nullptr;
  });
}

void add_history_methods(MethodTable& t) {
  t.add_async("history.add", [](const std::shared_ptr<AppState>& s, const json& p, Reply reply) {
    // The write is built before reply is moved away, so if history_write throws on bad params,
    // reply has not been given up yet.
    Store::Write write = history_write(p);
    commit_and_answer(*s->store, std::move(write), std::move(reply));
  });
  t.add_sync("history.get", [](AppState& s, const json& p) -> json {
    std::string id = required_str_param(p, "id");
    auto entry = get_history(*s.store, id);
    // An unknown id is an error with the code not_found, not a null answer.
    if (!entry) throw AppError("not_found", "history entry " + id);
    return std::move(*entry);
  });
  t.add_async("history.list", [](const std::shared_ptr<AppState>& s, const json& p, const Reply& reply) {
    HistoryFilter f;
    f.project_id = required_str_param(p, "projectId");
    f.query = optional_str_param(p, "query");
    f.method = optional_str_param(p, "method");
    f.status = optional_str_param(p, "status");
    // Without paging params the caller gets limit 100 and offset 0; query, method and status stay
    // unset when not given.
    f.limit = optional_i64_param(p, "limit").value_or(100);
    f.offset = optional_i64_param(p, "offset").value_or(0);
    reply.ok_text(history_list_text(*s->store, f));
  });
  t.add_sync("history.clear", [](AppState& s, const json& p) -> json {
    clear_history(*s.store, required_str_param(p, "projectId"));
    return nullptr;
  });
  t.add_sync("history.prune", [](AppState& s, const json& p) -> json {
    // The cutoff is counted back from the current time, by 30 days when olderThanDays is absent.
    // Both it and the project id are settled before prune_history deletes anything; the answer
    // holds the value it returns, as in {"removed": 12}.
    std::string cutoff = history_cutoff(now_ms(), optional_i64_param(p, "olderThanDays").value_or(30));
    std::string project_id = required_str_param(p, "projectId");
    return json{{"removed", prune_history(*s.store, project_id, cutoff)}};
  });
}

void add_kv_methods(MethodTable& t) {
  t.add_sync("kv.get",
             [](AppState& s, const json& p) -> json { return get_kv(*s.store, required_str_param(p, "key")); });
  t.add_async("kv.set", [](const std::shared_ptr<AppState>& s, const json& p, Reply reply) {
    std::string key = required_str_param(p, "key");
    const json* value = param_member(p, "value");
    // A missing "value" is written as JSON null, so leaving it out does not raise an error.
    Store::Write write = kv_write(std::move(key), value ? *value : json(nullptr));
    commit_and_answer(*s->store, std::move(write), std::move(reply));
  });
}

void add_cookie_and_backup_methods(MethodTable& t) {
  t.add_sync("cookies.list", [](AppState& s, const json& p) -> json {
    std::string project_id = required_str_param(p, "projectId");
    // The current time is passed along so that the jar can judge expiry at the moment of the call.
    return cookies_to_json(s.http_state->cookie_jars.list(project_id, now_ms()));
  });
  t.add_sync("cookies.delete", [](AppState& s, const json& p) -> json {
    // The four values together name the cookie, and each is required; a missing one throws before
    // the jar is touched.
    std::string project_id = required_str_param(p, "projectId");
    std::string domain = required_str_param(p, "domain");
    std::string path = required_str_param(p, "path");
    std::string name = required_str_param(p, "name");
    s.http_state->cookie_jars.remove(project_id, domain, path, name);
    return nullptr;
  });
  t.add_sync("cookies.clear", [](AppState& s, const json& p) -> json {
    s.http_state->cookie_jars.clear(required_str_param(p, "projectId"));
    return nullptr;
  });

  t.add_blocking("backup.create", [](AppState& s, const json& p) -> json {
    std::filesystem::path path = required_str_param(p, "path");
    // This check has to come before create_backup, since it is what keeps the target from being
    // the database file in use.
    refuse_live_database_path(*s.store, path);
    create_backup(*s.store, path);
    return nullptr;
  });
  t.add_blocking("backup.restore", [](AppState& s, const json& p) -> json {
    std::filesystem::path path = required_str_param(p, "path");
    refuse_live_database_path(*s.store, path);
    restore_backup(*s.store, path);
    // Cookies held in memory belong to the data from before the restore, so they are dropped for
    // all projects. This comes last: a restore that throws leaves them as they were.
    s.http_state->cookie_jars.forget_all();
    return nullptr;
  });
}

}  // namespace

// The one entry point for these groups; a new group must be called from here to be registered.
void add_store_methods(MethodTable& t) {
  add_project_methods(t);
  add_history_methods(t);
  add_kv_methods(t);
  add_cookie_and_backup_methods(t);
}

}  // namespace velkin
