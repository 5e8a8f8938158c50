// secrets.set and secrets.list.
#include "dispatch/dispatcher.hpp"
#include "engine/app_state.hpp"
#include "engine/commit_answer.hpp"
#include "engine/method_table.hpp"
#include "base/params.hpp"

namespace velkin {

void add_secrets_methods(MethodTable& t) {
  t.add_async("secrets.set", [](const std::shared_ptr<AppState>& s, const json& p, Reply reply) {
    std::optional<EncryptedSecret> value;
    if (const json* v = param_member(p, "value"); v && v->is_string())
      value = s->cipher.encrypt(v->get_ref<const std::string&>());
    std::string project_id = required_str_param(p, "projectId");
    std::string owner_id = required_str_param(p, "ownerId");
    std::string key = required_str_param(p, "key");
    Store::Write write = secret_write(std::move(project_id), std::move(owner_id), std::move(key), std::move(value));
    commit_and_answer(*s->store, std::move(write), std::move(reply));
  });
  t.add_sync("secrets.list", [](AppState& s, const json& p) -> json {
    std::string project_id = required_str_param(p, "projectId");
    json out = json::array();
    for (const SecretRow& row : list_secret_rows(*s.store, project_id))
      out.push_back(
          {{"key", row.key}, {"ownerId", row.owner_id}, {"value", s.cipher.decrypt(row.nonce, row.ciphertext)}});
    return out;
  });
}

}  // namespace velkin
