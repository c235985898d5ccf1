// kesra-zip-cli: one command per process.
#include "main/dispatch.hpp"
#include "output/output_sink.hpp"

int main(int argc, char** argv) {
    kesra::cli::standard_fds_open();
    kesra::cli::write_signals_ignored();
    return kesra::cli::cli_main(argc, argv);
}
