// kesra-zip-cli: one command per process.
#include "kesra/core_dumps.hpp"
#include "kesra/standard_fds.hpp"
#include "main/dispatch.hpp"
#include "output/output_sink.hpp"

// Runs three process-wide setup calls first, then hands the arguments to cli_main and exits with
// its status.
int main(int argc, char** argv) {
    kesra::core_dumps_off();
    kesra::standard_fds_open();
    kesra::cli::write_signals_ignored();
    return kesra::cli::cli_main(argc, argv);
}
