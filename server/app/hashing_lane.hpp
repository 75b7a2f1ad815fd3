#pragma once

// The account answers that need Argon2id, awaited by the connection's
// coroutine while a hashing worker computes them: the I/O thread is free in
// the meantime, and a full queue answers "busy" at once.

#include <asio/awaitable.hpp>

#include "account_service.hpp"
#include "hash_pool.hpp"

namespace talus::server {

// Waits on the coroutine's own executor for the pending answer's place in the
// attempt budgets and then its delay, then runs it on `pool` and resumes with
// its reply there; shed at once ("busy") when the pool's queue is full. An
// answer that needs no worker is finished here.
[[nodiscard]] asio::awaitable<AccountService::Reply> hashed(HashPool& pool, AccountService::Pending pending);

}  // namespace talus::server
