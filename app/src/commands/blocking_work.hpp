// Work a command task hands to the blocking pool and waits for: file work, key derivation and
// database statements, so that the few task workers stay free for other commands.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "commands/context.hpp"
#include "kesra/result.hpp"

namespace kesra::app {

// The work's result; INTERNAL with the failure's text when it throws or cannot start.
template <class Work> auto blocking_wait(const CommandContext& context, Work work) -> decltype(work()) {
    using R = decltype(work());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto shared = std::make_shared<Work>(std::move(work));
    const bool started = context.run_blocking([promise, shared] {
        try {
            promise->set_value((*shared)());
        } catch (const std::exception& e) {
            promise->set_value(CoreError::internal(std::string("the blocking work failed: ") + e.what()));
        } catch (...) {
            promise->set_value(CoreError::internal("the blocking work failed"));
        }
    });
    if (!started)
        return CoreError::internal("the blocking work could not start");
    return future.get();
}

} // namespace kesra::app
