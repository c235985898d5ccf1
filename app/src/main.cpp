#include <cstdio>
#include <cstdlib>

#include "lib/desktop.hpp"
#include "page_assets.hpp"

int main(int argc, char** argv) {
    const int status = kesra::app::run_desktop_app(
        argc, argv, {.assets = kesra::app::page_assets(), .csp = kesra::app::page_csp()});
    // Workers may still hold the ledger or wait for answers: the process ends here, as it is.
    std::fflush(nullptr);
    std::_Exit(status);
}
