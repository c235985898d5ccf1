#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/embedded_assets.hpp"
#include "kesra/standard_fds.hpp"
#include "start/desktop.hpp"
#include "start/sqlite_memory.hpp"

int main(int argc, char** argv) {
    kesra::standard_fds_open();
    // First, before anything starts SQLite (the ledger, or WebKit's own storage).
    (void)kesra::app::sqlite_memory_wipes();
    // The table lives as long as the program: the pointer owns nothing.
    const std::shared_ptr<const kesra::shell::AssetSource> assets(std::shared_ptr<void>(),
                                                                  &kesra::config::frontend_assets());
    const int status = kesra::app::run_desktop_app(argc, argv, {.assets = assets});
    // Workers may still hold the ledger or wait for answers: the process ends here, as it is.
    std::fflush(nullptr);
    std::_Exit(status);
}
