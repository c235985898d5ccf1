// The compound-file side of container inspection: libgsf's GsfInfileMSOle lists the streams and
// reads them, over a GsfInput of our own that reads through the inspection's CappedReader.
//
// libgsf trusts a few header fields with memory: it sizes tables on the stack by the length of the
// mini-stream allocation chain, allocates the small-stream buffers by the cutoff, and loses the
// entries it reads as siblings of the root. So the header, the allocation table, that chain and
// the root entry are checked first, read the way libgsf reads them: sector sizes of 512 or 4096
// bytes, a cutoff of 4096, every table sector a real sector, no table or chain bigger than the
// budget could read, and a root entry without siblings. A file that fails is no compound file for
// inspection.
#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-impl.h>
#include <gsf/gsf-input.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "identify/container_index.hpp"
#include "kesra/container_inspect.hpp"
#include "kesra/utf8.hpp"
#include "util/byte_order.hpp"

namespace kesra::identify {
namespace {

// --- What libgsf is given only after these checks -------------------------------------------

constexpr std::size_t kHeaderSize = 512;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA; // larger values mark free, end-of-chain and table sectors
constexpr std::uint32_t kTableMarks = 0xFFFFFFFC; // FAT and DIFAT sector marks, end of chain, free
constexpr std::size_t kHeaderDifat = 109;

const std::uint8_t* bytes_at(std::string_view s, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(s.data() + at);
}
std::uint32_t le32(std::string_view s, std::size_t at) { return util::le32(bytes_at(s, at)); }
std::uint16_t le16(std::string_view s, std::size_t at) { return util::le16(bytes_at(s, at)); }

class Preflight {
public:
    Preflight(CappedReader& reader, std::uint64_t size) : reader_(reader), size_(size) {}

    bool passes() {
        reader_.seek(0);
        const auto header = reader_.read_up_to(kHeaderSize);
        if (!header.ok() || header->size() != kHeaderSize)
            return false;
        const std::string_view h = *header;
        const std::uint16_t shift = le16(h, 30);
        if ((shift != 9 && shift != 12) || le16(h, 32) != 6 || le32(h, 56) != kMiniCutoff)
            return false;
        sector_ = std::uint64_t{1} << shift;
        if (size_ < sector_ * 2)
            return false;
        sectors_ = (size_ - sector_) / sector_;
        const std::uint64_t fat_sectors = le32(h, 44);
        const std::uint64_t difat_sectors = le32(h, 72);
        if (fat_sectors == 0 || fat_sectors * sector_ > kInspectionBudget ||
            difat_sectors * sector_ > kInspectionBudget)
            return false;

        std::vector<std::uint32_t> fat_places;
        for (std::size_t i = 0; i < std::min<std::uint64_t>(fat_sectors, kHeaderDifat); ++i)
            fat_places.push_back(le32(h, 76 + 4 * i));
        std::uint32_t next = le32(h, 68);
        const std::size_t per_difat = sector_ / 4 - 1;
        for (std::uint64_t d = 0; d < difat_sectors && fat_places.size() < fat_sectors; ++d) {
            const auto block = sector(next);
            if (!block)
                return false;
            for (std::size_t i = 0; i < per_difat && fat_places.size() < fat_sectors; ++i)
                fat_places.push_back(le32(*block, 4 * i));
            next = le32(*block, 4 * per_difat);
        }
        if (fat_places.size() != fat_sectors)
            return false;

        const std::uint64_t entries = fat_sectors * (sector_ / 4);
        fat_.reserve(entries);
        for (const std::uint32_t place : fat_places) {
            const auto block = sector(place);
            if (!block)
                return false;
            for (std::size_t i = 0; i < sector_ / 4; ++i) {
                const std::uint32_t v = le32(*block, 4 * i);
                if (v >= entries && v < kTableMarks)
                    return false;
                fat_.push_back(v);
            }
        }
        // Each sector of the mini-stream table costs libgsf a read and a stack table of its own.
        if (chain_length(le32(h, 60)) * sector_ > kInspectionBudget)
            return false;
        return root_entry_stands_alone(le32(h, 48));
    }

private:
    std::optional<std::string> sector(std::uint32_t n) {
        if (n > kMaxRegular || n >= sectors_)
            return std::nullopt;
        reader_.seek((std::uint64_t{n} + 1) * sector_);
        auto got = reader_.read_up_to(static_cast<std::size_t>(sector_));
        if (!got.ok() || got->size() != sector_)
            return std::nullopt;
        return std::move(got).value();
    }

    bool root_entry_stands_alone(std::uint32_t directory) {
        constexpr std::uint8_t kRootType = 5;
        constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
        const auto block = sector(directory);
        return block && static_cast<std::uint8_t>((*block)[66]) == kRootType && le32(*block, 68) == kNoStream &&
               le32(*block, 72) == kNoStream;
    }

    // The sectors libgsf walks from `start`; like it, the walk stops at a sector seen before.
    std::uint64_t chain_length(std::uint32_t start) const {
        std::vector<bool> seen(fat_.size());
        std::uint64_t n = 0;
        for (std::uint32_t s = start; s < fat_.size() && !seen[s]; s = fat_[s]) {
            seen[s] = true;
            ++n;
        }
        return n;
    }

    CappedReader& reader_;
    std::uint64_t size_;
    std::uint64_t sector_ = 0;
    std::uint64_t sectors_ = 0;
    std::vector<std::uint32_t> fat_;
};

// --- The GsfInput over the budget ------------------------------------------------------------

// What every GsfInput over one file shares: the budget, and the last window read from it. libgsf
// reads a compound file in pieces of a sector or less; they are served from an 8 KiB window, which
// the budget pays once.
struct BudgetSource {
    static constexpr std::size_t kWindow = 8192;

    CappedReader* reader;
    std::uint64_t size;
    std::string window;
    std::uint64_t window_start = 0;
    std::string scratch; // what a read without a buffer of its own returns

    // `n` bytes at `offset`, or nullptr when the file or the budget ends first.
    const char* bytes_at(std::uint64_t offset, std::size_t n) {
        if (offset >= window_start && offset - window_start + n <= window.size())
            return window.data() + (offset - window_start);
        if (n > kWindow / 2) {
            reader->seek(offset);
            auto got = reader->read_up_to(n);
            if (!got.ok() || got->size() != n)
                return nullptr;
            scratch = std::move(got).value();
            return scratch.data();
        }
        window_start = offset & ~std::uint64_t{kWindow / 2 - 1};
        reader->seek(window_start);
        auto got = reader->read_up_to(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - window_start)));
        window = got.ok() ? std::move(got).value() : std::string();
        if (offset - window_start + n > window.size())
            return nullptr;
        return window.data() + (offset - window_start);
    }
};

struct BudgetInput {
    GsfInput input;
    BudgetSource* source;
};

struct BudgetInputClass {
    GsfInputClass input_class;
};

GType budget_input_type();

BudgetInput* budget_input_new(BudgetSource* source) {
    auto* in = static_cast<BudgetInput*>(g_object_new(budget_input_type(), nullptr));
    in->source = source;
    gsf_input_set_size(&in->input, static_cast<gsf_off_t>(source->size));
    return in;
}

const guint8* budget_read(GsfInput* input, size_t num_bytes, guint8* buffer) {
    auto* in = reinterpret_cast<BudgetInput*>(input);
    const char* bytes = in->source->bytes_at(static_cast<std::uint64_t>(input->cur_offset), num_bytes);
    if (!bytes)
        return nullptr;
    if (!buffer)
        return reinterpret_cast<const guint8*>(bytes);
    std::memcpy(buffer, bytes, num_bytes);
    return buffer;
}

gboolean budget_seek(GsfInput*, gsf_off_t, GSeekType) {
    return FALSE; // the position is the base class's; reads seek the reader themselves
}

GsfInput* budget_dup(GsfInput* input, GError**) {
    return &budget_input_new(reinterpret_cast<BudgetInput*>(input)->source)->input;
}

void budget_class_init(gpointer klass, gpointer) {
    auto* input_class = static_cast<GsfInputClass*>(klass);
    input_class->Read = budget_read;
    input_class->Seek = budget_seek;
    input_class->Dup = budget_dup;
}

GType budget_input_type() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(BudgetInputClass);
        info.class_init = budget_class_init;
        info.instance_size = sizeof(BudgetInput);
        return g_type_register_static(gsf_input_get_type(), "KesraBudgetInput", &info, GTypeFlags{});
    }();
    return type;
}

// libgsf reports damaged files through GLib's log; a hostile file is an answer here, not a message.
void quiet_libgsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_FLAG_RECURSION | G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR |
                                                        G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char* domain : {"libgsf:msole", "libgsf"})
            g_log_set_handler(
                domain, levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using GsfRef = std::unique_ptr<GObject, Unref>;

GsfRef own(gpointer p) {
    return GsfRef(static_cast<GObject*>(p));
}

class CompoundEntries final : public ContainerEntries {
public:
    CompoundEntries(CappedReader& reader, std::uint64_t size)
        : budget_{&reader, size, {}, 0, {}}, source_(own(budget_input_new(&budget_))) {}

    bool open() {
        GsfInfile* root = gsf_infile_msole_new(reinterpret_cast<GsfInput*>(source_.get()), nullptr);
        if (!root)
            return false;
        root_ = own(root);
        list(root);
        return true;
    }

    const EntryIndex& index() const override { return index_; }

    std::optional<std::string> head(const std::string& stored_name, std::size_t limit) override {
        const auto found = streams_.find(stored_name);
        if (found == streams_.end())
            return std::nullopt;
        auto* stream = reinterpret_cast<GsfInput*>(found->second.get());
        if (gsf_input_seek(stream, 0, G_SEEK_SET))
            return std::nullopt;
        constexpr std::size_t kPiece = 8192;
        std::string out;
        while (out.size() < limit) {
            const auto left = gsf_input_remaining(stream);
            if (left <= 0)
                break;
            const std::size_t n = std::min({kPiece, limit - out.size(), static_cast<std::size_t>(left)});
            const guint8* data = gsf_input_read(stream, n, nullptr);
            if (!data)
                return std::nullopt;
            out.append(reinterpret_cast<const char*>(data), n);
        }
        return out;
    }

private:
    // Every stream below the root by its path from the root ("/ObjectPool/_1234/CompObj"); the
    // storages are walked, not indexed. Opened streams stay open for their content.
    void list(GsfInfile* root) {
        std::vector<std::pair<GsfInfile*, std::string>> pending{{root, ""}};
        while (!pending.empty()) {
            auto [storage, prefix] = std::move(pending.back());
            pending.pop_back();
            const int count = gsf_infile_num_children(storage);
            for (int i = 0; i < count; ++i) {
                const char* name = gsf_infile_name_by_index(storage, i);
                GsfInput* child = child_by_index(storage, i);
                if (!child)
                    continue;
                GsfRef held = own(child);
                std::string path = prefix + "/" + utf8_lossy(name ? name : "");
                auto* instance = reinterpret_cast<GTypeInstance*>(child);
                auto* as_storage = reinterpret_cast<GsfInfile*>(child);
                if (g_type_check_instance_is_a(instance, gsf_infile_get_type()) &&
                    gsf_infile_num_children(as_storage) >= 0) {
                    pending.emplace_back(as_storage, path);
                    storages_.push_back(std::move(held));
                    continue;
                }
                std::string key = path;
                std::replace(key.begin(), key.end(), '\\', '/');
                index_.insert_or_assign(normalize_entry_name(key), path);
                streams_.insert_or_assign(std::move(path), std::move(held));
            }
        }
    }

    // The class's own lookup: the public wrapper logs every child it cannot open.
    static GsfInput* child_by_index(GsfInfile* storage, int i) {
        auto* klass = reinterpret_cast<GsfInfileClass*>(reinterpret_cast<GTypeInstance*>(storage)->g_class);
        GError* error = nullptr;
        GsfInput* child = klass->child_by_index(storage, i, &error);
        if (error)
            g_error_free(error);
        return child;
    }

    BudgetSource budget_;
    GsfRef source_;
    GsfRef root_;
    std::vector<GsfRef> storages_;
    std::unordered_map<std::string, GsfRef> streams_;
    EntryIndex index_;
};

} // namespace

std::unique_ptr<ContainerEntries> open_compound_entries(CappedReader& reader, std::uint64_t size) {
    if (size < kHeaderSize || !Preflight(reader, size).passes())
        return nullptr;
    quiet_libgsf();
    auto entries = std::make_unique<CompoundEntries>(reader, size);
    if (!entries->open())
        return nullptr;
    return entries;
}

} // namespace kesra::identify
