// Writes the front end's command API, generated from the desktop program's command table, to the
// file named by its argument.
#include <cstdio>
#include <fstream>

#include "commands/frontend_api.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kesra-command-api OUTPUT\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << kesra::app::frontend_api_text();
    out.close();
    if (!out) {
        std::fprintf(stderr, "kesra-command-api: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
