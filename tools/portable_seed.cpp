// Seeds a portable copy for the demo: writes "portable.ini" in FOLDER and a random ledger key,
// sealed without a passphrase, in FOLDER/KesraZipData. Stands in for `portable init` in ./dev demo.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kesra-portable-seed FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::vector<std::uint8_t> bytes(32);
    if (!kesra::crypto::random_bytes(bytes).ok())
        return 1;
    auto sealed = kesra::seal_with_passphrase(kesra::SealedMagic::portable_key, bytes, kesra::SecretString());
    kesra::secure_wipe(bytes.data(), bytes.size());
    if (!sealed.ok())
        return 1;
    std::filesystem::create_directories(folder / "KesraZipData");
    std::ofstream(folder / "portable.ini").flush();
    std::ofstream out(folder / "KesraZipData" / "kesra.key", std::ios::binary);
    out.write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
    return out ? 0 : 1;
}
