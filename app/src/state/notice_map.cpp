/*
 * Adds and removes notices under the map's mutex and keeps the pending count in step with them: a
 * new id raises it by one, a successful take lowers it by one.
 */
#include "state/notice_map.hpp"

#include <utility>

namespace kesra::app {

std::optional<JobNotice> job_notice_insert(NoticeMap& m, const Uuid& id, JobNotice notice) {
    std::optional<JobNotice> previous;
    {
        const std::lock_guard lock(m.mutex);
        if (const auto it = m.notices.find(id); it != m.notices.end()) {
            // The count stays as it is here: this id was counted at its first insertion, and one
            // take will lower it once.
            previous = std::exchange(it->second, std::move(notice));
            return previous;
        }
        m.notices.emplace(id, std::move(notice));
    }
    ++m.pending;
    return previous;
}

bool job_notice_insert_new(NoticeMap& m, const Uuid& id, JobNotice notice) {
    {
        const std::lock_guard lock(m.mutex);
        // An id already present keeps its earlier notice, and the one passed in is dropped.
        if (!m.notices.emplace(id, std::move(notice)).second)
            return false;
    }
    ++m.pending;
    return true;
}

std::optional<JobNotice> job_notice_take(NoticeMap& m, const Uuid& id) {
    std::optional<JobNotice> taken;
    {
        const std::lock_guard lock(m.mutex);
        const auto it = m.notices.find(id);
        if (it == m.notices.end())
            return std::nullopt;
        taken = std::move(it->second);
        m.notices.erase(it);
    }
    --m.pending;
    return taken;
}

} // namespace kesra::app
