// Interrupted work that no starter can run yet is kept, and the answer counts only what started.
#include <vector>

#include <gtest/gtest.h>

#include "jobs/interrupted.hpp"
#include "jobs/queue_file.hpp"
#include "support/command_rig.hpp"

namespace kesra::app {
namespace {

std::vector<Uuid>& started_ids() {
    static auto* ids = new std::vector<Uuid>;
    return *ids;
}

std::optional<ErrorDto> start_counted(AppState&, const Uuid& id, const Replay&) {
    started_ids().push_back(id);
    return std::nullopt;
}

// Only extractions have a starter here: the compress record must wait for a run that can start it,
// and the answer counts the one extraction that started.
TEST(DesktopHostileRerun, WorkWithoutAStarterStaysAndIsNotCounted) {
    test::CommandRig rig;
    ASSERT_EQ(rig.error(), "");
    const Waiting compress{.replay = ReplayCompress{.paths = {"/home/u/a"}, .opts = OrderedJson::object()},
                           .accepted_at = "2026-01-01T00:00:00Z"};
    const Waiting extract{.replay = ReplayExtract{.path = "/home/u/a.zip"}, .accepted_at = "2026-01-01T00:00:01Z"};
    queue_file_write(rig.state().data_dir_path, {compress, extract});
    queued_work_take_over(rig.state());
    rig.job_hooks().replay_starters.insert_or_assign("extract", start_counted);

    EXPECT_EQ(rig.call("queue_rerun").text, R"({"started":1,"failed":[]})");
    EXPECT_EQ(started_ids().size(), 1u);
    EXPECT_EQ(interrupted_work_copy(rig.jobs()), std::vector<Waiting>{compress});
    // Asked again, it still starts nothing and still keeps the record.
    EXPECT_EQ(rig.call("queue_rerun").text, R"({"started":0,"failed":[]})");
    EXPECT_EQ(interrupted_work_copy(rig.jobs()), std::vector<Waiting>{compress});

    rig.job_hooks().replay_starters.insert_or_assign("compress", start_counted);
    EXPECT_EQ(rig.call("queue_rerun").text, R"({"started":1,"failed":[]})");
    EXPECT_TRUE(interrupted_work_copy(rig.jobs()).empty());
}

} // namespace
} // namespace kesra::app
