// Prints the data directory kesra-zip-cli would use; the demo shows it.
#include <cstdio>

#include "kesra/data_dir.hpp"

int main() {
    auto dir = kesra::data_dir_resolve();
    if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().message().c_str());
        return dir.error().code().exit_status();
    }
    std::printf("data directory: %s%s\n", dir->path.c_str(), dir->portable ? " (portable)" : "");
    return 0;
}
