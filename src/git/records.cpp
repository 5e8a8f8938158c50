#include "git/records.hpp"

#include <functional>

#include "base/json_text.hpp"

namespace velkin::git {

namespace {

[[noreturn]] void fail(const std::string& text) { throw app_error_from_json(text); }

std::string read_string(const json& v) {
  if (!v.is_string()) fail(invalid_type_text(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> read_opt_string(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

std::optional<uint32_t> read_opt_u32(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > UINT32_MAX) fail("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0 || n > static_cast<int64_t>(UINT32_MAX)) fail("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<uint32_t>(n);
  }
  fail(invalid_type_text(v, "u32"));
}

std::vector<std::string> read_string_list(const json& v) {
  if (!v.is_array()) fail(invalid_type_text(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& el : v) out.push_back(read_string(el));
  return out;
}

// A field of a record: its name, whether it may be absent, and its reader.
struct Field {
  const char* name;
  bool optional;
  std::function<void(const json&)> read;
};

// Reads a record from an object (members in key order, unknown keys ignored,
// then the absent required fields) or from an array in field order.
void read_record(const json& v, const char* record, std::vector<Field> fields) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it)
      for (size_t i = 0; i < fields.size(); ++i)
        if (it.key() == fields[i].name) {
          fields[i].read(it.value());
          seen[i] = true;
        }
    for (size_t i = 0; i < fields.size(); ++i)
      if (!seen[i]) {
        if (!fields[i].optional) fail(std::string("missing field `") + fields[i].name + "`");
        fields[i].read(json());
      }
    return;
  }
  if (v.is_array()) {
    std::string expected = std::string("struct ") + record + " with " + std::to_string(fields.size()) +
                           (fields.size() == 1 ? " element" : " elements");
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size()) fail("invalid length " + std::to_string(i) + ", expected " + expected);
      fields[i].read(v[i]);
    }
    if (v.size() > fields.size())
      fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return;
  }
  fail(invalid_type_text(v, std::string("struct ") + record));
}

}  // namespace

DirParams read_dir_params(const json& v) {
  DirParams p;
  read_record(v, "DirParams", {{"dir", false, [&](const json& x) { p.dir = read_string(x); }}});
  return p;
}

LogParams read_log_params(const json& v) {
  LogParams p;
  read_record(v, "LogParams",
              {{"dir", false, [&](const json& x) { p.dir = read_string(x); }},
               {"limit", true, [&](const json& x) { p.limit = read_opt_u32(x); }},
               {"path", true, [&](const json& x) { p.path = read_opt_string(x); }}});
  return p;
}

ShowParams read_show_params(const json& v) {
  ShowParams p;
  read_record(v, "ShowParams",
              {{"dir", false, [&](const json& x) { p.dir = read_string(x); }},
               {"rev", false, [&](const json& x) { p.rev = read_string(x); }},
               {"path", false, [&](const json& x) { p.path = read_string(x); }}});
  return p;
}

CommitParams read_commit_params(const json& v) {
  CommitParams p;
  read_record(v, "CommitParams",
              {{"dir", false, [&](const json& x) { p.dir = read_string(x); }},
               {"message", false, [&](const json& x) { p.message = read_string(x); }},
               {"paths", false, [&](const json& x) { p.paths = read_string_list(x); }}});
  return p;
}

std::vector<FileEntry> read_file_entries(const json& v) {
  if (!v.is_array()) fail(invalid_type_text(v, "a sequence"));
  std::vector<FileEntry> out;
  for (const auto& el : v) {
    FileEntry e;
    read_record(el, "FileEntry",
                {{"path", false, [&](const json& x) { e.path = read_string(x); }},
                 {"text", false, [&](const json& x) { e.text = read_string(x); }}});
    out.push_back(std::move(e));
  }
  return out;
}

json file_entries_to_json(const std::vector<FileEntry>& entries) {
  json out = json::array();
  for (const auto& e : entries) out.push_back(json{{"path", e.path}, {"text", e.text}});
  return out;
}

}  // namespace velkin::git
