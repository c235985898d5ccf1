// Desktop services for command tests that need no desktop: reveals (which fail when told) and opened
// folders are recorded, dialogs answer from a queue (an empty queue cancels), the resource folder is the test's.
#pragma once

#include <deque>
#include <mutex>

#include "shell/desktop_services.hpp"

namespace kesra::test {

class FakeDesktopServices final : public shell::DesktopServices {
public:
    explicit FakeDesktopServices(std::filesystem::path resources = "/nonexistent/kesra-resources")
        : resources_(std::move(resources)) {}

    Status reveal_in_folder(const std::filesystem::path& path) override {
        const std::lock_guard lock(mutex_);
        revealed.push_back(path);
        if (reveal_error)
            return *reveal_error;
        return ok_status();
    }

    Status open_folder(const std::filesystem::path& folder) override {
        const std::lock_guard lock(mutex_);
        opened.push_back(folder);
        return ok_status();
    }

    // The folders opened so far.
    std::vector<std::filesystem::path> opened_folders() {
        const std::lock_guard lock(mutex_);
        return opened;
    }

    Result<std::vector<std::filesystem::path>> file_dialog(const shell::DialogRequest& request) override {
        const std::lock_guard lock(mutex_);
        dialogs.push_back(request);
        if (answers.empty())
            return std::vector<std::filesystem::path>{};
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    std::filesystem::path resource_folder() const override { return resources_; }

    // What the tests set and read; guarded while a command runs on a task thread.
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
    std::optional<CoreError> reveal_error;
    std::vector<shell::DialogRequest> dialogs;
    std::deque<Result<std::vector<std::filesystem::path>>> answers;

private:
    std::filesystem::path resources_;
    std::mutex mutex_;
};

} // namespace kesra::test
