#include "jobs/job_hooks.hpp"

namespace kesra::app {

const JobHooks& job_hooks_of(const AppState& state) {
    static const JobHooks none; // nothing to tell: a state a test made without hooks
    return state.job_hooks ? *state.job_hooks : none;
}

} // namespace kesra::app
