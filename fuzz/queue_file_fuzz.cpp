// The work queue file's reader on any text: never a crash, and whatever it reads as records the
// writer writes back into a file that reads as the same number of records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/queue_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = kesra::app::queue_file_parse(text);
    if (read.state != kesra::app::QueueFileRead::read)
        return 0;
    const auto again = kesra::app::queue_file_parse(kesra::app::queue_file_text(read.records));
    if (again.state != kesra::app::QueueFileRead::read || again.records.size() != read.records.size())
        std::abort();
    return 0;
}
