#include "state/notice_map.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace kesra::app {
namespace {

struct NoticeMap {
    std::mutex mutex;
    std::map<Uuid, JobNotice> notices;
};

NoticeMap& notice_map() {
    static NoticeMap* m = new NoticeMap;
    return *m;
}

} // namespace

std::atomic<std::size_t>& pending_notice_count() {
    static std::atomic<std::size_t> count{0};
    return count;
}

std::optional<JobNotice> job_notice_insert(const Uuid& id, JobNotice notice) {
    auto& m = notice_map();
    std::optional<JobNotice> previous;
    {
        const std::lock_guard lock(m.mutex);
        if (const auto it = m.notices.find(id); it != m.notices.end()) {
            previous = std::exchange(it->second, std::move(notice));
            return previous;
        }
        m.notices.emplace(id, std::move(notice));
    }
    ++pending_notice_count();
    return previous;
}

bool job_notice_insert_new(const Uuid& id, JobNotice notice) {
    auto& m = notice_map();
    {
        const std::lock_guard lock(m.mutex);
        if (!m.notices.emplace(id, std::move(notice)).second)
            return false;
    }
    ++pending_notice_count();
    return true;
}

std::optional<JobNotice> job_notice_take(const Uuid& id) {
    auto& m = notice_map();
    std::optional<JobNotice> taken;
    {
        const std::lock_guard lock(m.mutex);
        const auto it = m.notices.find(id);
        if (it == m.notices.end())
            return std::nullopt;
        taken = std::move(it->second);
        m.notices.erase(it);
    }
    --pending_notice_count();
    return taken;
}

} // namespace kesra::app
