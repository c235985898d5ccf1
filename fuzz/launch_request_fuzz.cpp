// libFuzzer target: a start's argument bytes through the launch-request grammar. The bytes are the
// sender's folder, then the arguments after the program's name, each ended by a zero byte. Any
// outcome but a request or none is a bug; so is a request without paths, a folder request without
// its folder, or JSON for the page that does not read back as the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch/launch_args.hpp"
#include "launch/launch_grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra::app;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t end = bytes.find('\0');
    const std::string cwd(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    std::vector<std::string> argv{"/usr/bin/Kesra-ZIP"};
    while (!bytes.empty()) {
        const std::size_t cut = bytes.find('\0');
        argv.emplace_back(bytes.substr(0, cut));
        bytes.remove_prefix(cut == std::string_view::npos ? bytes.size() : cut + 1);
    }
    (void)launch_args_summary(args_to_strings(argv));
    const auto request = parse_launch_request(argv);
    if (!request)
        return 0;
    if (request->paths.empty() || (request->has_dir() && request->dir.empty()))
        std::abort();
    for (const LaunchRequest& r : {*request, absolute_against(*request, cwd)}) {
        const auto page = nlohmann::json::parse(launch_requests_text({&r, 1}), nullptr, false);
        if (!page.is_array() || page.size() != 1 || !page.front().is_object())
            std::abort();
        const auto& one = page.front();
        if (one.value("kind", std::string()) != launch_kind_name(r.kind) || !one.contains("paths") ||
            one.at("paths").size() != r.paths.size() || one.contains("dir") != r.has_dir())
            std::abort();
    }
    return 0;
}
