#pragma once
// Projects, environments, nodes and whole-project bundles.
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.hpp"
#include "store/secrets.hpp"
#include "store/store.hpp"

namespace velkin {

// Empties `value` of every variable row marked `secret` (JSON true) in the
// document's data.variables (projects and nodes).
void blank_secret_variables(json& doc);
// The same for an environment's top-level `variables`.
void blank_environment_secrets(json& doc);

json list_projects(Store& store);
// Single statements on an open connection (the caller holds the mutex).
// Each answers whether the write turned a variable that held a plain value
// into a secret one: the old value then lingers in the files until
// Store::scrub_wal runs.
bool upsert_project(sqlite3* db, const json& project);
bool upsert_environment(sqlite3* db, const json& environment);
bool upsert_node(sqlite3* db, const json& node);

// Upserts nodes one after another on an open connection with the same
// prepared statements (the caller holds the mutex, usually in a transaction).
class NodeWriter {
 public:
  explicit NodeWriter(sqlite3* db);
  ~NodeWriter();
  NodeWriter(const NodeWriter&) = delete;
  NodeWriter& operator=(const NodeWriter&) = delete;
  // As upsert_node.
  bool upsert(const json& node);

 private:
  sqlite3* db_;
  Stmt insert_;
  std::optional<Stmt> select_;  // the stored data, read only for nodes with secret rows
};
// Removes the project with its secrets and its per-project key-value rows;
// the rest goes by cascade.
void delete_project(Store& store, const std::string& id);

json list_environments(Store& store, const std::string& project_id);
void delete_environment(Store& store, const std::string& id);

json list_nodes(Store& store, const std::string& project_id);
// Blanks (in place) and upserts every node in one transaction.
void upsert_nodes(Store& store, json& nodes);
// Deletes the node, its whole subtree and the secrets they own.
void delete_node_tree(Store& store, const std::string& id);

// {environments, nodes, project} as JSON text, the stored documents written
// as they are; project null when there is none.
JsonText get_bundle_text(Store& store, const std::string& project_id);
// Replaces the project's environments and nodes (and its secrets, when a
// list is given) in one transaction.
void put_bundle(Store& store, json project, json environments, json nodes,
                const std::optional<std::vector<SecretRow>>& secrets);

}  // namespace velkin
