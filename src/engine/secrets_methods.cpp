// secrets.set and secrets.list.
#include "dispatch/dispatcher.hpp"
#include "engine/app_state.hpp"
#include "engine/commit_answer.hpp"
#include "engine/method_table.hpp"
#include "base/params.hpp"

namespace velkin {

void add_secrets_methods(MethodTable& t) {
  t.add_async("secrets.set", [](const std::shared_ptr<AppState>& s, const json& p, Reply reply) {
    // Stays empty when value is absent, null or not a string, and is passed on that way rather
    // than refused here; an empty string is still encrypted.
    std::optional<EncryptedSecret> value;
    if (const json* v = param_member(p, "value"); v && v->is_string())
      value = s->cipher.encrypt(v->get_ref<const std::string&>());
    std::string project_id = required_str_param(p, "projectId");
    std::string owner_id = required_str_param(p, "ownerId");
    std::string key = required_str_param(p, "key");
    Store::Write write = secret_write(std::move(project_id), std::move(owner_id), std::move(key), std::move(value));
    // The handler does not answer by itself: the reply travels with the write, and success is
    // reported only once the write is durable.
    commit_and_answer(*s->store, std::move(write), std::move(reply));
  });
  t.add_async("secrets.list", [](const std::shared_ptr<AppState>& s, const json& p, const Reply& reply) {
    // The list is already JSON text, so it goes out without a tree being built.
    reply.ok_text(secrets_list_text(*s->store, s->cipher, required_str_param(p, "projectId")));
  });
}

}  // namespace velkin
