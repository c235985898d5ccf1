#include "commands/ledger.hpp"

#include "capture_guard/capture_guard.hpp"

namespace kesra::app {

namespace commands {

Result<Answer> capture_release(CommandContext& context, const NoArgs&) {
    capture_guard().release(context.label());
    return Answer();
}

} // namespace commands
} // namespace kesra::app
