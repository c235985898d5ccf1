// kesra-zip-cli: the command-line program. For now it answers --version and --help.
#include <CLI/CLI.hpp>

#include "kesra/version.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Kesra-ZIP: password-protected ZIP archives whose passwords are kept in an encrypted ledger",
                 "kesra-zip-cli"};
    app.set_version_flag("-V,--version", std::string("kesra-zip-cli ") + kesra::version_text());
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    return 0;
}
