// The answers of the file dialogs under automation, where neither a person nor WebDriver can answer
// a native dialog: a file holding a JSON array, taken from the front, one answer per dialog. The
// page's dialogs and the back end's dialogs share one queue.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace kesra::shell {

// The front answer, removed from the file: a path, a list of paths, or null. A missing, empty or
// unreadable queue answers null, which the dialogs take as cancelled.
nlohmann::json dialog_queue_take(const std::filesystem::path& queue);

} // namespace kesra::shell
