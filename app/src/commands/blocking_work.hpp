// Work a command task hands to the blocking pool and waits for: file work, key derivation and
// database statements, so that the few task workers stay free for other commands.
#pragma once

#include <memory>
#include <utility>

#include "commands/context.hpp"
#include "kesra/result.hpp"

namespace kesra::app {

// The work's result; INTERNAL with the failure's text when it throws or cannot start. The work may
// hold what cannot be copied (secrets among them): it is shared, not copied, into the pool.
template <class Work> auto blocking_wait(const CommandContext& context, Work work) -> decltype(work()) {
    auto shared = std::make_shared<Work>(std::move(work));
    return context.await_blocking([shared] { return (*shared)(); });
}

} // namespace kesra::app
