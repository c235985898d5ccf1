#include "start/sqlite_memory.hpp"

#include <cstring>

#include <sqlite3.h>

#include "kesra/secret.hpp"

namespace kesra::app {
namespace {

sqlite3_mem_methods g_plain{};

void* wiping_malloc(int n) { return g_plain.xMalloc(n); }

void wiping_free(void* p) {
    if (!p)
        return;
    secure_wipe(p, static_cast<std::size_t>(g_plain.xSize(p)));
    g_plain.xFree(p);
}

// Always a fresh block: growing in place could not be told from a move that leaves the old one.
void* wiping_realloc(void* p, int n) {
    void* fresh = g_plain.xMalloc(n);
    if (!fresh)
        return nullptr;
    const int held = g_plain.xSize(p);
    std::memcpy(fresh, p, static_cast<std::size_t>(held < n ? held : n));
    wiping_free(p);
    return fresh;
}

int wiping_size(void* p) { return g_plain.xSize(p); }
int wiping_roundup(int n) { return g_plain.xRoundup(n); }
int wiping_init(void* data) { return g_plain.xInit(data); }
void wiping_shutdown(void* data) { g_plain.xShutdown(data); }

} // namespace

bool sqlite_memory_wipes() {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_plain) != SQLITE_OK || !g_plain.xMalloc)
        return false;
    static sqlite3_mem_methods wiping{wiping_malloc, wiping_free,    wiping_realloc, wiping_size,
                                      wiping_roundup, wiping_init, wiping_shutdown, g_plain.pAppData};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &wiping) != SQLITE_OK)
        return false;
    // Both refuse only once SQLite has started, which the first did not.
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    return true;
}

} // namespace kesra::app
