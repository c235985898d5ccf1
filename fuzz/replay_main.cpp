// The fuzz targets outside the fuzz build: a plain program that hands each file named, or each file
// in each folder named, to the target once. The default build makes one per target, so that a
// change of an interface a target uses fails the build rather than the next fuzzing run, and the
// tests run each target over its committed seeds. The costs the fuzz build lowers stay in full.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code ec;
        if (!fs::is_directory(arg, ec)) {
            if (!run_file(arg))
                return 1;
            ++inputs;
            continue;
        }
        for (const auto& entry : fs::directory_iterator(arg, ec)) {
            if (!entry.is_regular_file())
                continue;
            if (!run_file(entry.path()))
                return 1;
            ++inputs;
        }
        if (ec) {
            std::fprintf(stderr, "cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
            return 1;
        }
    }
    std::printf("%zu inputs run\n", inputs);
    return 0;
}
