#pragma once
// Answers a method whose work is one small write: null once the write is
// durable, else the write's failure. The write joins the store's next commit
// round.
#include "dispatch/dispatcher.hpp"
#include "store/store.hpp"

namespace velkin {

void commit_and_answer(Store& store, Store::Write write, Reply reply);

}  // namespace velkin
