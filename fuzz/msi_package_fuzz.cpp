// libFuzzer target: an installer package read from arbitrary bytes through the package reader's
// own code, run in this process (`Package::open_in_process`, fuzz build only): libmsi over the
// bytes, asked with the requests, and answering with the replies, of the program's
// reader process; then the layout's tables, every embedded cabinet opened and its members read.
// Any outcome but an error value or the content is a bug. The program keeps that reader in a
// process of its own per package; a process per input held this target near 130 runs a second.
// The layout walk itself has its own, faster target (msi_layout_fuzz).
//
// What the program's reader process shelters it from, this target guards against itself:
// - libmsi's own faults: it takes every child of a package's storage for one it could open, and
//   reads the name of one libgsf refused (a stream whose blocks run out) at address 0 (the tests'
//   reader-crash.msi); a query over a table whose columns are damaged reads through a null
//   pointer. A SIGSEGV or SIGBUS in libmsi's code, while the reader works, ends that package as
//   the program ends it, a reader that stopped; a fault anywhere else is a finding as before.
//   libmsi also hands GLib a string table's text without its ending zero: the sanitizer's reports
//   of checks in library functions libmsi calls are suppressed (msi_package_fuzz.supp).
// - libmsi's leak of every child of a package's storage it opens (some 20 KB a package, and a
//   descriptor of the file each when it is read through one): the children are followed as libgsf
//   hands them out, and those still alive once the package is freed are let go.
// - libgsf's and libmsi's warnings for every fault of a package, which here go nowhere.
// - costs of libgsf's and glibc's that are no part of reading a package: the package is read from
//   the input's bytes in memory instead of through a file (opened again for every child of its
//   storage), the system's code page is looked up once instead of per package, and the converter
//   libmsi opens for a package's texts is kept when closed and handed out again instead of glibc
//   building and freeing one piece by piece through the sanitizer's allocator: together about a
//   quarter of this target's time. These libraries are not instrumented, so their coverage counts
//   for nothing here, and what they hand libmsi is the same.
// - what a reader that faulted leaves behind (its frames' memory, libmsi's state): this target
//   runs without libFuzzer's leak check (the package's and the layout's own code is leak-checked by
//   msi_replies_fuzz and msi_layout_fuzz).
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <dlfcn.h>

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glib.h>
#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-msole-utils.h>

#include "archive/extract/msi_layout.hpp"
#include "archive/msi/package.hpp"
#include "msi_cabinets.hpp"

namespace {

using namespace kesra;

// One file for the run, written over and cut to each input (in the fuzz build only its name is used).
int package_file() {
    static const int fd = ::memfd_create("msi_package_fuzz", MFD_CLOEXEC);
    return fd;
}

#ifdef KESRA_FUZZ_COSTS
// libmsi's code in memory.
std::uintptr_t g_code_lo = 0, g_code_hi = 0;

int find_libmsi(dl_phdr_info* info, std::size_t, void*) {
    if (info->dlpi_name == nullptr || std::string_view(info->dlpi_name).find("/libmsi.so") == std::string_view::npos)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            g_code_lo = info->dlpi_addr + ph.p_vaddr;
            g_code_hi = g_code_lo + ph.p_memsz;
        }
    }
    return 1;
}

sigjmp_buf g_back;
volatile sig_atomic_t g_guarding = 0;
struct sigaction g_before_segv {
}, g_before_bus{};

[[noreturn]] void back_to_guard() {
    siglongjmp(g_back, 1);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    auto& regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const auto pc = static_cast<std::uintptr_t>(regs[REG_RIP]);
    if (g_guarding != 0 && pc >= g_code_lo && pc < g_code_hi) {
        g_guarding = 0;
        // The jump back is made from the faulting stack, below what libmsi used, not from the
        // signal's own stack: from there the sanitizer reads the whole memory map per jump to
        // find the thread's stack, which took a fifth of this target's time.
        regs[REG_RSP] = ((regs[REG_RSP] - 512) & ~greg_t{15}) - 8;
        regs[REG_RIP] = reinterpret_cast<greg_t>(&back_to_guard);
        return;
    }
    // Not libmsi's: the sanitizer's handler reports it.
    const struct sigaction& before = sig == SIGBUS ? g_before_bus : g_before_segv;
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    } else {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

bool g_faulted = false; // in this input

bool guard(void (*work)(void*), void* context) {
    // The signal mask is not saved (a system call per step): the jump back is made after the
    // handler has returned, with the mask the kernel restored.
    if (sigsetjmp(g_back, 0) != 0) {
        g_faulted = true;
        return false;
    }
    g_guarding = 1;
    work(context);
    g_guarding = 0;
    return true;
}

// Every child libgsf hands out while a package is read, until it is finalized.
GsfInput* (*g_child_by_index)(GsfInfile*, int, GError**) = nullptr;
std::vector<GsfInput*> g_children;
bool g_following = false;

void child_gone(gpointer, GObject* child) {
    std::erase(g_children, reinterpret_cast<GsfInput*>(child));
}

GsfInput* followed_child(GsfInfile* storage, int i, GError** error) {
    GsfInput* child = g_child_by_index(storage, i, error);
    if (child != nullptr && g_following) {
        g_children.push_back(child);
        g_object_weak_ref(G_OBJECT(child), child_gone, nullptr);
    }
    return child;
}

void let_go_of_children() {
    while (!g_children.empty()) {
        GsfInput* child = g_children.back();
        g_children.pop_back();
        g_object_weak_unref(G_OBJECT(child), child_gone, nullptr);
        g_object_unref(child);
    }
}

GLogWriterOutput drop(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

// The input being read and the name it goes by.
std::string_view g_input;
std::string g_input_path;

// Converters by code page, ready to be handed out again; and those handed out, by code page.
std::unordered_map<int, std::vector<GIConv>> g_ready_converters;
std::unordered_map<GIConv, int> g_lent_converters;

template <class F> F next_definition(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// In place of libgsf's and GLib's own for libmsi (the program exports them, so they come first).
extern "C" {

GsfInput* gsf_input_stdio_new(const char* filename, GError** err) {
    static const auto real = next_definition<GsfInput* (*)(const char*, GError**)>("gsf_input_stdio_new");
    if (filename == nullptr || g_input_path.empty() || g_input_path != filename)
        return real(filename, err);
    GsfInput* in = gsf_input_memory_new(reinterpret_cast<const guint8*>(g_input.data()),
                                        static_cast<gsf_off_t>(g_input.size()), FALSE);
    if (in != nullptr)
        gsf_input_set_name(in, filename);
    return in;
}

int gsf_msole_iconv_win_codepage() {
    static const int codepage = next_definition<int (*)()>("gsf_msole_iconv_win_codepage")();
    return codepage;
}

GIConv gsf_msole_iconv_open_for_import(int codepage) {
    static const auto real = next_definition<GIConv (*)(int)>("gsf_msole_iconv_open_for_import");
    std::vector<GIConv>& ready = g_ready_converters[codepage];
    GIConv cd = nullptr;
    if (!ready.empty()) {
        cd = ready.back();
        ready.pop_back();
    } else {
        cd = real(codepage);
        if (cd == reinterpret_cast<GIConv>(-1))
            return cd;
    }
    g_lent_converters.emplace(cd, codepage);
    return cd;
}

gint g_iconv_close(GIConv cd) {
    static const auto real = next_definition<gint (*)(GIConv)>("g_iconv_close");
    const auto lent = g_lent_converters.find(cd);
    if (lent == g_lent_converters.end())
        return real(cd);
    (void)g_iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to its first state
    g_ready_converters[lent->second].push_back(cd);
    g_lent_converters.erase(lent);
    return 0;
}
}

namespace {

// After libFuzzer and the sanitizer set theirs up, so that theirs stay behind ours.
bool set_up() {
    g_log_set_writer_func(drop, nullptr, nullptr);
    auto* storage = static_cast<GsfInfileClass*>(g_type_class_ref(gsf_infile_msole_get_type()));
    g_child_by_index = storage->child_by_index;
    storage->child_by_index = followed_child;
    dl_iterate_phdr(find_libmsi, nullptr);
    struct sigaction ours {};
    ours.sa_sigaction = on_fault;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    // libmsi must reach the definitions above, not libgsf's, or each package would be read from
    // a file nobody wrote.
    const bool interposed =
        ::dlsym(RTLD_DEFAULT, "gsf_input_stdio_new") == reinterpret_cast<void*>(&gsf_input_stdio_new) &&
        ::dlsym(RTLD_DEFAULT, "g_iconv_close") == reinterpret_cast<void*>(&g_iconv_close);
    return interposed && g_code_hi > g_code_lo && ::sigaction(SIGSEGV, &ours, &g_before_segv) == 0 &&
           ::sigaction(SIGBUS, &ours, &g_before_bus) == 0;
}

#endif

void read_package(const std::string& path) {
#ifdef KESRA_FUZZ_COSTS
    auto pkg = msi::Package::open_in_process(path, guard);
#else
    auto pkg = msi::Package::open(path); // outside the fuzz build: the program's reader process
#endif
    if (!pkg.ok())
        return;
    NullJobReporter reporter;
    auto layout = extract::msi_layout_of(std::move(*pkg), "/tmp", 100000, true, reporter);
    if (!layout.ok())
        return;
    fuzz::read_cabinets(*layout, false, 1u << 20);
}

} // namespace

#ifdef KESRA_FUZZ_COSTS
// No leak check at the end either: readers that faulted left their memory behind. libmsi's
// faults that the sanitizer sees in the library functions it calls are suppressed (see the file).
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:suppressions=" KESRA_FUZZ_SUPPRESSIONS;
}

extern "C" const char* const* kesra_fuzz_flags() {
    static const char* const flags[] = {"-detect_leaks=0", nullptr};
    return flags;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef KESRA_FUZZ_COSTS
    static const bool guarded = set_up();
    if (!guarded)
        std::abort(); // without the guard the first fault of libmsi would end the run
#endif
    const int fd = package_file();
    // By the process's own number, so that a reader process can open it too.
    static const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    if (fd < 0)
        return 0;
#ifdef KESRA_FUZZ_COSTS
    // The file is opened by name only; libgsf reads the bytes from memory.
    g_input = std::string_view(reinterpret_cast<const char*>(data), size);
    g_input_path = path;
    g_faulted = false;
    g_following = true;
    read_package(path);
    g_following = false;
    if (g_faulted)
        g_children.clear(); // a faulted reader's: left as they are
    else
        let_go_of_children();
#else
    if (::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return 0;
    read_package(path);
#endif
    return 0;
}
