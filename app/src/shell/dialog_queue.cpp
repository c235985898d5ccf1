#include "shell/dialog_queue.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

namespace kesra::shell {

nlohmann::json dialog_queue_take(const std::filesystem::path& queue) {
    // Dialogs of the page and of tasks may ask at the same time.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::ifstream in(queue, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    nlohmann::json answers = nlohmann::json::parse(text.str(), nullptr, false);
    if (!answers.is_array() || answers.empty())
        return nullptr;
    nlohmann::json first = std::move(answers.front());
    answers.erase(answers.begin());
    // Through a rename, so that a reader never sees half a queue.
    const std::filesystem::path temp = queue.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << answers.dump();
        if (!out.flush())
            return nullptr;
    }
    std::error_code ec;
    std::filesystem::rename(temp, queue, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return nullptr;
    }
    return first;
}

} // namespace kesra::shell
