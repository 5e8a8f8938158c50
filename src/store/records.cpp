#include "store/records.hpp"

#include "dispatch/json_text.hpp"
#include "dispatch/params.hpp"

namespace velkin {

namespace {

void blank_rows(json* rows) {
  if (!rows || !rows->is_array()) return;
  for (json& row : *rows) {
    if (!row.is_object()) continue;
    auto secret = row.find("secret");
    if (secret != row.end() && secret->is_boolean() && secret->get<bool>()) row["value"] = "";
  }
}

json* member(json& doc, const char* name) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(name);
  return it == doc.end() ? nullptr : &*it;
}

json documents(sqlite3* db, const char* sql, const std::string& bind) {
  Stmt s(db, sql);
  s.bind(1, bind);
  json out = json::array();
  while (s.step()) out.push_back(row_document(s));
  return out;
}

void exec_with_id(sqlite3* db, const char* sql, const std::string& id) {
  Stmt s(db, sql);
  s.bind(1, id);
  s.run();
}

// The subtree of ?1: the node itself and every node below it, each once.
#define VELKIN_SUBTREE                                                 \
  "WITH RECURSIVE sub(id) AS (SELECT id FROM nodes WHERE id = ?1 "     \
  "UNION SELECT nodes.id FROM nodes JOIN sub ON nodes.parent_id = sub.id) "

}  // namespace

void blank_secret_variables(json& doc) {
  json* data = member(doc, "data");
  if (data) blank_rows(member(*data, "variables"));
}

void blank_environment_secrets(json& doc) { blank_rows(member(doc, "variables")); }

json list_projects(Store& store) {
  return store.with([](sqlite3* db) {
    Stmt s(db, "SELECT data FROM projects ORDER BY sort, name");
    json out = json::array();
    while (s.step()) out.push_back(row_document(s));
    return out;
  });
}

void upsert_project(sqlite3* db, const json& p) {
  std::string id = required_str_field(p, "id");
  std::string name = required_str_field(p, "name");
  Stmt s(db,
         "INSERT INTO projects (id, name, sort, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
         "ON CONFLICT(id) DO UPDATE SET name = excluded.name, sort = excluded.sort, data = excluded.data, "
         "created_at = excluded.created_at, updated_at = excluded.updated_at");
  s.bind(1, id).bind(2, name).bind(3, document_sort(p)).bind(4, dump_json(p));
  s.bind(5, document_str(p, "createdAt")).bind(6, document_str(p, "updatedAt"));
  s.run();
}

void upsert_environment(sqlite3* db, const json& e) {
  std::string id = required_str_field(e, "id");
  std::string project_id = required_str_field(e, "projectId");
  std::string name = required_str_field(e, "name");
  Stmt s(db,
         "INSERT INTO environments (id, project_id, name, sort, data) VALUES (?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name, sort = excluded.sort, "
         "data = excluded.data");
  s.bind(1, id).bind(2, project_id).bind(3, name).bind(4, document_sort(e)).bind(5, dump_json(e));
  s.run();
}

void upsert_node(sqlite3* db, const json& n) {
  std::string id = required_str_field(n, "id");
  std::string project_id = required_str_field(n, "projectId");
  std::string kind = required_str_field(n, "kind");
  std::string name = required_str_field(n, "name");
  Stmt s(db,
         "INSERT INTO nodes (id, project_id, parent_id, kind, name, sort, data, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
         "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, parent_id = excluded.parent_id, "
         "kind = excluded.kind, name = excluded.name, sort = excluded.sort, data = excluded.data, "
         "updated_at = excluded.updated_at");
  s.bind(1, id).bind(2, project_id).bind(3, document_str(n, "parentId")).bind(4, kind).bind(5, name);
  s.bind(6, document_sort(n)).bind(7, dump_json(n)).bind(8, document_str(n, "updatedAt"));
  s.run();
}

void delete_project(Store& store, const std::string& id) {
  store.transaction([&](sqlite3* db) {
    exec_with_id(db, "DELETE FROM secrets WHERE project_id = ?1", id);
    exec_with_id(db, "DELETE FROM kv WHERE length(key) > length(?1) AND substr(key, -(length(?1) + 1)) = ':' || ?1", id);
    exec_with_id(db, "DELETE FROM projects WHERE id = ?1", id);
  });
}

json list_environments(Store& store, const std::string& project_id) {
  return store.with([&](sqlite3* db) {
    return documents(db, "SELECT data FROM environments WHERE project_id = ?1 ORDER BY sort", project_id);
  });
}

void delete_environment(Store& store, const std::string& id) {
  store.transaction([&](sqlite3* db) {
    exec_with_id(db, "DELETE FROM secrets WHERE owner_id = ?1", id);
    exec_with_id(db, "DELETE FROM environments WHERE id = ?1", id);
  });
}

json list_nodes(Store& store, const std::string& project_id) {
  return store.with([&](sqlite3* db) {
    return documents(db, "SELECT data FROM nodes WHERE project_id = ?1 ORDER BY sort", project_id);
  });
}

void upsert_nodes(Store& store, json nodes) {
  store.transaction([&](sqlite3* db) {
    for (json& n : nodes) {
      blank_secret_variables(n);
      upsert_node(db, n);
    }
  });
}

void delete_node_tree(Store& store, const std::string& id) {
  store.transaction([&](sqlite3* db) {
    exec_with_id(db,
                 VELKIN_SUBTREE
                 "DELETE FROM secrets WHERE (project_id, owner_id) IN "
                 "(SELECT project_id, id FROM nodes WHERE id IN (SELECT id FROM sub))",
                 id);
    exec_with_id(db, VELKIN_SUBTREE "DELETE FROM nodes WHERE id IN (SELECT id FROM sub)", id);
  });
}

json get_bundle(Store& store, const std::string& project_id) {
  json project = store.with([&](sqlite3* db) -> json {
    Stmt s(db, "SELECT data FROM projects WHERE id = ?1");
    s.bind(1, project_id);
    if (!s.step()) return nullptr;
    return row_document(s);
  });
  json environments = list_environments(store, project_id);
  json nodes = list_nodes(store, project_id);
  return json{{"environments", std::move(environments)}, {"nodes", std::move(nodes)}, {"project", std::move(project)}};
}

void put_bundle(Store& store, json project, json environments, json nodes,
                const std::optional<std::vector<SecretRow>>& secrets) {
  blank_secret_variables(project);
  std::string id = required_str_field(project, "id");
  store.transaction([&](sqlite3* db) {
    upsert_project(db, project);
    exec_with_id(db, "DELETE FROM environments WHERE project_id = ?1", id);
    exec_with_id(db, "DELETE FROM nodes WHERE project_id = ?1", id);
    for (json& e : environments) {
      blank_environment_secrets(e);
      upsert_environment(db, e);
    }
    for (json& n : nodes) {
      blank_secret_variables(n);
      upsert_node(db, n);
    }
    if (secrets) {
      exec_with_id(db, "DELETE FROM secrets WHERE project_id = ?1", id);
      for (const SecretRow& row : *secrets) insert_secret_row(db, id, row);
    }
  });
}

}  // namespace velkin
