/*
 * Stores projects, environments and nodes as whole JSON documents in a data column, with a few
 * fields copied into columns that the queries sort and select by. The upserts write a document as
 * given, so callers first blank the values of its secret rows. Each upsert also compares the
 * document with the one it replaces and reports whether a plain value has just become secret. The
 * callers here that store secret rows finish their transaction first and then have the store scrub
 * its WAL when old plain text may remain.
 */
#include "store/records.hpp"

#include <algorithm>

#include "base/json_text.hpp"
#include "base/params.hpp"
#include "store/document_array.hpp"

namespace velkin {

namespace {

// Only a boolean true marks a row as secret: a row with "secret": "true" or 1 keeps its value. A
// secret row without a value gains an empty one.
void blank_rows(json* rows) {
  if (!rows || !rows->is_array()) return;
  for (json& row : *rows) {
    if (!row.is_object()) continue;
    auto secret = row.find("secret");
    if (secret != row.end() && secret->is_boolean() && secret->get<bool>()) row["value"] = "";
  }
}

// The pointer leads into `doc` itself, so a change through it edits the document, and it must not
// be used after the member is removed.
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
#define VELKIN_SUBTREE                                             \
  "WITH RECURSIVE sub(id) AS (SELECT id FROM nodes WHERE id = ?1 " \
  "UNION SELECT nodes.id FROM nodes JOIN sub ON nodes.parent_id = sub.id) "

// Environments hold "variables" at the top level; projects and nodes hold it under "data". A
// missing or wrongly typed level gives null, which has_secret_row takes as no secret rows.
const json* rows_of(const json& doc, bool top_level) {
  if (!doc.is_object()) return nullptr;
  const json* holder = &doc;
  if (!top_level) {
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return nullptr;
    holder = &*data;
  }
  auto rows = holder->find("variables");
  return rows != holder->end() && rows->is_array() ? &*rows : nullptr;
}

// The same test as in blank_rows. The two must stay alike, or a row could be blanked without its
// earlier plain value being noticed.
bool is_secret_row(const json& row) {
  if (!row.is_object()) return false;
  auto secret = row.find("secret");
  return secret != row.end() && secret->is_boolean() && secret->get<bool>();
}

bool has_secret_row(const json* rows) { return rows && std::any_of(rows->begin(), rows->end(), is_secret_row); }

// The row's identity: its id when it has one, else its key.
std::optional<std::string> row_identity(const json& row) {
  if (!row.is_object()) return std::nullopt;
  // The prefixes keep the two kinds apart: a row with id "a" gives "id:a" and never matches a row
  // known only by key "a", which gives "key:a".
  if (auto id = document_str(row, "id")) return "id:" + *id;
  if (auto key = document_str(row, "key")) return "key:" + *key;
  return std::nullopt;
}

// Whether a row that is secret in `rows` was a plain row with a value in `old_rows`.
bool hides_plain_value(const json& old_rows, const json& rows) {
  // With old row {id "1", value "abc"} and new row {id "1", secret true, value ""}, both
  // identities are "id:1", the old row is not secret and "abc" is not empty, so the answer is
  // true. Had the old row been secret already, or its value empty, it would be passed over. The
  // new value plays no part, so blanking beforehand does not change the answer.
  for (const json& row : rows) {
    if (!is_secret_row(row)) continue;
    auto identity = row_identity(row);
    if (!identity) continue;
    for (const json& old : old_rows) {
      if (row_identity(old) != identity || is_secret_row(old)) continue;
      auto value = document_str(old, "value");
      if (value && !value->empty()) return true;
    }
  }
  return false;
}

// Checks the stored document that `doc` replaces, when `doc` has secret rows.
// `select` reads the stored data of the id bound to ?1; it is prepared only
// when needed.
bool replaces_plain_value(sqlite3* db, std::optional<Stmt>& select, const char* select_data, const std::string& id,
                          const json& doc, bool top_level) {
  // This must run before the upsert, which overwrites the text compared here. Documents without
  // secret rows leave at once, so they cost no query.
  const json* rows = rows_of(doc, top_level);
  if (!has_secret_row(rows)) return false;
  if (!select) select.emplace(db, select_data);
  Stmt& s = *select;
  // The return for an id with no stored row leaves the statement stepped, and SQLite refuses to
  // bind to it again until it is reset.
  s.reset();
  s.bind(1, id);
  if (!s.step()) return false;
  JsonSyntaxError ignored;
  // Stored text that does not parse counts as holding no plain value, so it does not stop the
  // write that replaces it.
  auto old = parse_json_text(s.column_text(0), ignored);
  // Ends the read before the caller writes the same table; the text has been parsed by now and is
  // no longer needed.
  s.reset();
  const json* old_rows = old ? rows_of(*old, top_level) : nullptr;
  return old_rows && hides_plain_value(*old_rows, *rows);
}

bool replaces_plain_value(sqlite3* db, const char* select_data, const std::string& id, const json& doc,
                          bool top_level) {
  std::optional<Stmt> select;
  return replaces_plain_value(db, select, select_data, id, doc, top_level);
}

const char* const kSelectNodeData = "SELECT data FROM nodes WHERE id = ?1";

// A JSON array of the documents the query (one id bound to ?1) reads;
// `expected_rows` (how many the query is about to read) sizes the text.
void append_document_array(sqlite3* db, const char* sql, const std::string& bind, size_t expected_rows,
                           std::string& out) {
  Stmt s(db, sql);
  s.bind(1, bind);
  DocumentArray documents(out, expected_rows);
  while (s.step()) documents.add(s);
  documents.finish();
}

// How many rows the query (one id bound to ?1) counts.
size_t count_rows(sqlite3* db, const char* sql, const std::string& bind) {
  Stmt s(db, sql);
  s.bind(1, bind);
  return s.step() ? static_cast<size_t>(s.column_i64(0)) : 0;
}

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

// Must be called inside the caller's transaction or store access. True means the replaced text
// held a value that is now secret; put_bundle ignores the result because it has already decided on
// scrubbing from the new documents. On a known id the row is updated in place, not deleted and
// inserted again.
bool upsert_project(sqlite3* db, const json& p) {
  std::string id = required_str_field(p, "id");
  std::string name = required_str_field(p, "name");
  bool hides = replaces_plain_value(db, "SELECT data FROM projects WHERE id = ?1", id, p, false);
  Stmt s(db,
         "INSERT INTO projects (id, name, sort, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
         "ON CONFLICT(id) DO UPDATE SET name = excluded.name, sort = excluded.sort, data = excluded.data, "
         "created_at = excluded.created_at, updated_at = excluded.updated_at");
  s.bind(1, id).bind(2, name).bind(3, document_sort(p)).bind(4, dump_json(p));
  s.bind(5, document_str(p, "createdAt")).bind(6, document_str(p, "updatedAt"));
  s.run();
  return hides;
}

bool upsert_environment(sqlite3* db, const json& e) {
  std::string id = required_str_field(e, "id");
  std::string project_id = required_str_field(e, "projectId");
  std::string name = required_str_field(e, "name");
  bool hides = replaces_plain_value(db, "SELECT data FROM environments WHERE id = ?1", id, e, true);
  Stmt s(db,
         "INSERT INTO environments (id, project_id, name, sort, data) VALUES (?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name, sort = excluded.sort, "
         "data = excluded.data");
  s.bind(1, id).bind(2, project_id).bind(3, name).bind(4, document_sort(e)).bind(5, dump_json(e));
  s.run();
  return hides;
}

// Prepares the insert once for a whole batch of nodes; the select for the old document is prepared
// at the first node with secret rows and then kept as well. The writer uses `db` throughout, so it
// is created and destroyed inside the transaction that lends it.
NodeWriter::NodeWriter(sqlite3* db)
    : db_(db),
      insert_(db,
              "INSERT INTO nodes (id, project_id, parent_id, kind, name, sort, data, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
              "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, parent_id = excluded.parent_id, "
              "kind = excluded.kind, name = excluded.name, sort = excluded.sort, data = excluded.data, "
              "updated_at = excluded.updated_at") {}

NodeWriter::~NodeWriter() = default;

bool NodeWriter::upsert(const json& n) {
  std::string id = required_str_field(n, "id");
  std::string project_id = required_str_field(n, "projectId");
  std::string kind = required_str_field(n, "kind");
  std::string name = required_str_field(n, "name");
  std::optional<std::string> parent_id = document_str(n, "parentId");
  std::optional<std::string> updated_at = document_str(n, "updatedAt");
  bool hides = replaces_plain_value(db_, select_, kSelectNodeData, id, n, false);
  std::string text = dump_json(n);
  // The texts are bound in place: they live until the statement has run.
  Stmt& s = insert_;
  // An earlier upsert that threw while running never reached the reset at the end, so the
  // statement is reset here too before binding.
  s.reset();
  s.bind_static(1, id).bind_static(2, project_id).bind_static(3, parent_id).bind_static(4, kind);
  s.bind_static(5, name).bind(6, document_sort(n)).bind_static(7, text).bind_static(8, updated_at);
  s.run();
  // SQLite keeps bindings across a reset, and these point to locals that end with this call. That
  // holds only because all eight parameters are bound anew before each run; a parameter added to
  // the statement must be bound every time too.
  s.reset();
  return hides;
}

bool upsert_node(sqlite3* db, const json& n) { return NodeWriter(db).upsert(n); }

void delete_project(Store& store, const std::string& id) {
  store.transaction([&](sqlite3* db) {
    exec_with_id(db, "DELETE FROM secrets WHERE project_id = ?1", id);
    // Removes the keys that end in ":" and the project id. For id "p1" the last three characters
    // must be ":p1": "tabs:p1" goes, "tabs:xp1" ends in "xp1" and stays, and the bare key "p1"
    // fails the length test. Comparing with substr rather than LIKE keeps "%" or "_" in an id from
    // acting as wildcards.
    exec_with_id(db, "DELETE FROM kv WHERE length(key) > length(?1) AND substr(key, -(length(?1) + 1)) = ':' || ?1",
                 id);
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

// Blanks the caller's documents in place, so `nodes` comes back without its secret values. All
// nodes are written in one transaction, so a failure on one leaves none of them stored.
void upsert_nodes(Store& store, json& nodes) {
  bool hides = store.transaction([&](sqlite3* db) {
    NodeWriter writer(db);
    bool any = false;
    for (json& n : nodes) {
      blank_secret_variables(n);
      // The upsert stands on the left of || so that it runs for every node; the other way round,
      // the first true would skip writing the rest.
      any = writer.upsert(n) || any;
    }
    return any;
  });
  if (hides) store.scrub_wal();
}

void delete_node_tree(Store& store, const std::string& id) {
  store.transaction([&](sqlite3* db) {
    // The secrets go first because the subtree is found through the nodes table: once the nodes
    // are deleted, the same query would find nothing. UNION drops ids already found, so the walk
    // ends even if parent links form a loop.
    exec_with_id(db,
                 VELKIN_SUBTREE
                 "DELETE FROM secrets WHERE (project_id, owner_id) IN "
                 "(SELECT project_id, id FROM nodes WHERE id IN (SELECT id FROM sub))",
                 id);
    exec_with_id(db, VELKIN_SUBTREE "DELETE FROM nodes WHERE id IN (SELECT id FROM sub)", id);
  });
}

// Joins the stored texts into one object without building a JSON tree. The project is read first
// but placed last, which keeps the keys in alphabetical order.
JsonText get_bundle_text(Store& store, const std::string& project_id) {
  // One read transaction: the three reads see the same state.
  return store.transaction([&](sqlite3* db) {
    std::string project = "null";
    {
      Stmt s(db, "SELECT data FROM projects WHERE id = ?1");
      s.bind(1, project_id);
      if (s.step()) {
        // The text starts as "null", the answer for an unknown project, and has to be emptied
        // because the document is appended to it.
        project.clear();
        append_row_document_text(s, project);
      }
    }
    JsonText out;
    out.text = "{\"environments\":";
    append_document_array(db, "SELECT data FROM environments WHERE project_id = ?1 ORDER BY sort", project_id, 0,
                          out.text);
    out.text += ",\"nodes\":";
    // The count reads the project's index only, not the rows.
    size_t nodes = count_rows(db, "SELECT count(*) FROM nodes WHERE project_id = ?1", project_id);
    append_document_array(db, "SELECT data FROM nodes WHERE project_id = ?1 ORDER BY sort", project_id, nodes,
                          out.text);
    out.text += ",\"project\":";
    out.text += project;
    out.text += '}';
    return out;
  });
}

// The documents are taken by value, so blanking them here leaves the caller's copies alone. The
// deletes and inserts share one transaction: a failure part way keeps the old bundle whole.
void put_bundle(Store& store, json project, json environments, json nodes,
                const std::optional<std::vector<SecretRow>>& secrets) {
  blank_secret_variables(project);
  std::string id = required_str_field(project, "id");
  // The environments and nodes are replaced whole, so their old values are
  // not compared: a bundle that carries secret rows is scrubbed for.
  bool scrub = has_secret_row(rows_of(project, false));
  for (const json& e : environments) scrub = scrub || has_secret_row(rows_of(e, true));
  for (const json& n : nodes) scrub = scrub || has_secret_row(rows_of(n, false));
  store.transaction([&](sqlite3* db) {
    upsert_project(db, project);
    exec_with_id(db, "DELETE FROM environments WHERE project_id = ?1", id);
    exec_with_id(db, "DELETE FROM nodes WHERE project_id = ?1", id);
    for (json& e : environments) {
      blank_environment_secrets(e);
      upsert_environment(db, e);
    }
    NodeWriter writer(db);
    for (json& n : nodes) {
      blank_secret_variables(n);
      writer.upsert(n);
    }
    // Without a list the project's stored secrets stay as they are; an empty list deletes them
    // all.
    if (secrets) {
      exec_with_id(db, "DELETE FROM secrets WHERE project_id = ?1", id);
      for (const SecretRow& row : *secrets) insert_secret_row(db, id, row);
    }
  });
  // Reached only after the transaction has returned; if it throws, nothing was replaced and no
  // scrub is made.
  if (scrub) store.scrub_wal();
}

}  // namespace velkin
