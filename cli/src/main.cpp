// kesra-zip-cli: one command per process.
#include "main/dispatch.hpp"

int main(int argc, char** argv) {
    return kesra::cli::cli_main(argc, argv);
}
