#include "git/records.hpp"

#include "dispatch/record_reader.hpp"

namespace velkin::git {

namespace {

constexpr Presence kRequired = Presence::Required;
constexpr Presence kOptional = Presence::Optional;

ReadResult<FileEntry> read_file_entry(const json& v) {
  FileEntry e;
  if (auto r = read_record(v, "FileEntry",
                           {record_field("path", kRequired, e.path, read_string_value),
                            record_field("text", kRequired, e.text, read_string_value)});
      !r)
    return Failed{std::move(r).error()};
  return e;
}

}  // namespace

DirParams read_dir_params(const json& v) {
  DirParams p;
  into_params_error(read_record(v, "DirParams", {record_field("dir", kRequired, p.dir, read_string_value)}));
  return p;
}

LogParams read_log_params(const json& v) {
  LogParams p;
  into_params_error(read_record(v, "LogParams",
                                {record_field("dir", kRequired, p.dir, read_string_value),
                                 record_field("limit", kOptional, p.limit, read_nullable_u32),
                                 record_field("path", kOptional, p.path, read_nullable_string)}));
  return p;
}

ShowParams read_show_params(const json& v) {
  ShowParams p;
  into_params_error(read_record(v, "ShowParams",
                                {record_field("dir", kRequired, p.dir, read_string_value),
                                 record_field("rev", kRequired, p.rev, read_string_value),
                                 record_field("path", kRequired, p.path, read_string_value)}));
  return p;
}

CommitParams read_commit_params(const json& v) {
  CommitParams p;
  into_params_error(read_record(v, "CommitParams",
                                {record_field("dir", kRequired, p.dir, read_string_value),
                                 record_field("message", kRequired, p.message, read_string_value),
                                 record_field("paths", kRequired, p.paths, read_string_list)}));
  return p;
}

std::vector<FileEntry> read_file_entries(const json& v) {
  return into_params_error(read_list<FileEntry>(v, read_file_entry));
}

json file_entries_to_json(const std::vector<FileEntry>& entries) {
  json out = json::array();
  for (const auto& e : entries) out.push_back(json{{"path", e.path}, {"text", e.text}});
  return out;
}

}  // namespace velkin::git
