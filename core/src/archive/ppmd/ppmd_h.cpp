// PPMd variant H (Shkarin's "PPM with information inheritance") in the form 7z stores it.
//
// The model lives in one arena of the size the coder's properties name. The low eighth holds the
// text, the bytes seen so far, growing upwards; the rest holds 12-byte units, handed out from both
// ends (contexts from the top, state lists from the bottom) and recycled through 38 free lists by
// size. Contexts and states refer to each other by 32-bit offsets into the arena; a successor that
// points into the text is a context not built yet. When the arena is full the model starts over.
// Where the encoder placed a block decides when it ran out of room, so every allocation, free
// list and the gluing of free blocks follow the encoder's order exactly.
//
// Contexts, states and free nodes overlap in the arena (a context of one symbol keeps its state
// where a larger one keeps its sum and list), so this file is built without type-based aliasing.
// What variant I shares with it is in ppmd_model.hpp.
#include "archive/ppmd/ppmd_h.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "archive/ppmd/ppmd_model.hpp"

namespace kesra::sevenz::detail {

using namespace kesra::ppmd;

namespace {

constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 64;
constexpr std::uint32_t kMinMemory = 1u << 11;
constexpr std::uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
constexpr unsigned kBinScaleBits = kIntBits + kPeriodBits;

// The escape estimators' rows by the number of symbols, and the flag of a high symbol.
struct Tables {
    std::uint8_t ns2indx[256]{};
    std::uint8_t hb2flag[256]{};

    constexpr Tables() {
        for (unsigned i = 0; i < 3; ++i)
            ns2indx[i] = static_cast<std::uint8_t>(i);
        unsigned m = 3;
        unsigned left = 1;
        for (unsigned i = 3; i < 256; ++i) {
            ns2indx[i] = static_cast<std::uint8_t>(m);
            if (--left == 0)
                left = ++m - 2;
        }
        for (unsigned i = 0; i < 256; ++i)
            hb2flag[i] = i < 0x40 ? 0 : 8;
    }
};

constexpr Tables kTables;

struct Context {
    std::uint16_t num_stats;
    std::uint16_t summ_freq; // a one-symbol context keeps its State here instead
    std::uint32_t stats;
    std::uint32_t suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// A free block while the free blocks are glued; stamp 0 marks it free, any used block starts
// with a non-zero 16-bit word (a context's count, or a state's symbol and non-zero frequency).
struct Node {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t unused;
};
static_assert(sizeof(Node) == kUnitSize);

State* one_state(Context* c) {
    return static_cast<State*>(static_cast<void*>(&c->summ_freq));
}

void free_arena(std::uint8_t* p) {
    std::free(p);
}

constexpr std::size_t kInputBuffer = 64 * 1024;

} // namespace

struct PpmdDecoder::Model : Arena<PpmdDecoder::Model, Context>, ModelState<Context> {
    // The arena: `align` bytes so that the units are 4-aligned, the model, and a guard unit.
    std::unique_ptr<std::uint8_t, decltype(&free_arena)> arena{nullptr, &free_arena};
    std::uint32_t size = 0;
    std::uint32_t align = 0;
    unsigned max_order = 0;

    unsigned hi_bits_flag = 0;
    See see[25][16]{};
    std::uint16_t bin_summ[128][64]{};

    // 7z's range decoder.
    std::uint32_t range = 0;
    std::uint32_t code = 0;
    bool started = false;
    std::array<std::uint8_t, kInputBuffer> in{};
    std::size_t in_pos = 0;
    std::size_t in_have = 0;
    bool in_ended = false;
    bool in_overrun = false; // a byte was asked for after the coded data ended
    Stream* source = nullptr;
    std::optional<CoreError> read_error;

    Node* node(std::uint32_t r) const { return static_cast<Node*>(at(r)); }

    // The sub-allocator.

    void insert_node(void* p, unsigned indx) {
        std::memcpy(p, &free_list[indx], 4);
        free_list[indx] = ref(p);
    }

    void* remove_node(unsigned indx) {
        void* p = at(free_list[indx]);
        std::memcpy(&free_list[indx], p, 4);
        return p;
    }

    // Merges neighbouring free blocks and files them again by size. The walk order, the
    // 0x10000-unit cap on a merged block and the order of filing are the encoder's.
    void glue_free_blocks() {
        glue_count = 255;
        if (lo_unit != hi_unit)
            node(lo_unit)->stamp = 1; // the used area ends here
        // One list of all free blocks, the last filed first.
        std::uint32_t head = 0;
        for (unsigned i = 0; i < kNumIndexes; ++i) {
            std::uint32_t r = free_list[i];
            free_list[i] = 0;
            while (r != 0) {
                Node* n = node(r);
                std::uint32_t after = 0;
                std::memcpy(&after, n, 4);
                n->next = head;
                n->stamp = 0;
                n->nu = static_cast<std::uint16_t>(i2u(i));
                head = r;
                r = after;
            }
        }
        // A block swallows the free blocks that follow it in memory; a swallowed one keeps nu 0.
        for (std::uint32_t r = head; r != 0;) {
            Node* n = node(r);
            r = n->next;
            std::uint32_t nu = n->nu;
            if (nu == 0)
                continue;
            for (;;) {
                Node* n2 = n + nu;
                nu += n2->nu;
                if (n2->stamp != 0 || nu >= 0x10000)
                    break;
                n->nu = static_cast<std::uint16_t>(nu);
                n2->nu = 0;
            }
        }
        // Drop the swallowed ones before filing writes into the blocks that hold them.
        std::uint32_t* link = &head;
        while (*link != 0) {
            Node* n = node(*link);
            if (n->nu == 0)
                *link = n->next;
            else
                link = &n->next;
        }
        for (std::uint32_t r = head; r != 0;) {
            Node* n = node(r);
            r = n->next;
            file_free_block(n, n->nu);
        }
    }

    // The model.

    void restart() {
        reset_units(align, size);

        order_fall = max_order;
        run_length = init_rl = -static_cast<std::int32_t>(max_order < 12 ? max_order : 12) - 1;
        prev_success = 0;

        hi_unit -= kUnitSize;
        min_context = max_context = ctx(hi_unit);
        min_context->suffix = 0;
        min_context->num_stats = 256;
        min_context->summ_freq = 256 + 1;
        min_context->stats = lo_unit;
        found_state = order0_states();
        for (unsigned i = 0; i < 128; ++i) {
            for (unsigned k = 0; k < 8; ++k) {
                const auto v = static_cast<std::uint16_t>((1u << kBinScaleBits) - kInitBinEsc[k] / (i + 2));
                for (unsigned m = 0; m < 64; m += 8)
                    bin_summ[i][k + m] = v;
            }
        }
        for (unsigned i = 0; i < 25; ++i) {
            for (auto& s : see[i]) {
                s.shift = kPeriodBits - 4;
                s.summ = static_cast<std::uint16_t>((5 * i + 10) << s.shift);
                s.count = 4;
            }
        }
    }

    // The state of `symbol` in a context of several, or none when the model is broken.
    State* find(Context* c, std::uint8_t symbol) {
        State* s = stats(c);
        for (unsigned k = c->num_stats; k != 0; --k, ++s) {
            if (s->symbol == symbol)
                return s;
        }
        broken = true;
        return nullptr;
    }

    // Builds the contexts the found symbol leads to, up the suffixes whose successor is still the
    // same raw text position. None when the arena is full (or the model broken).
    Context* create_successors(bool skip) {
        Context* c = min_context;
        const std::uint32_t up_branch = successor(found_state);
        State* ps[kMaxOrder];
        unsigned num_ps = 0;
        if (!skip)
            ps[num_ps++] = found_state;
        while (c->suffix != 0) {
            c = ctx(c->suffix);
            State* s = c->num_stats != 1 ? find(c, found_state->symbol) : one_state(c);
            if (s == nullptr)
                return nullptr;
            const std::uint32_t succ = successor(s);
            if (succ != up_branch) {
                c = ctx(succ);
                if (num_ps == 0)
                    return c;
                break;
            }
            if (num_ps == kMaxOrder) {
                broken = true;
                return nullptr;
            }
            ps[num_ps++] = s;
        }
        if (num_ps == 0)
            return c;

        State up{};
        up.symbol = base[up_branch];
        set_successor(&up, up_branch + 1);
        if (c->num_stats == 1) {
            up.freq = one_state(c)->freq;
        } else {
            const State* s = find(c, up.symbol);
            if (s == nullptr)
                return nullptr;
            const std::uint32_t cf = s->freq - 1u;
            const std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
            if (2 * cf > s0 && s0 == 0) {
                broken = true;
                return nullptr;
            }
            up.freq =
                static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
        }
        do {
            Context* c1 = alloc_context();
            if (c1 == nullptr)
                return nullptr;
            c1->num_stats = 1;
            *one_state(c1) = up;
            c1->suffix = ref(c);
            set_successor(ps[--num_ps], ref(c1));
            c = c1;
        } while (num_ps != 0);
        return c;
    }

    void update_model() {
        const std::uint8_t symbol = found_state->symbol;
        std::uint32_t f_successor = successor(found_state);

        if (found_state->freq < kMaxFreq / 4 && min_context->suffix != 0) {
            Context* c = ctx(min_context->suffix);
            if (c->num_stats == 1) {
                State* s = one_state(c);
                if (s->freq < 32)
                    ++s->freq;
            } else if (raise_in_suffix(*this, c, symbol) == nullptr) {
                return;
            }
        }

        if (order_fall == 0) {
            min_context = max_context = create_successors(true);
            if (min_context == nullptr)
                return restart_unless_broken();
            set_successor(found_state, ref(min_context));
            return;
        }

        base[text++] = symbol;
        std::uint32_t succ = text;
        if (text >= units_start)
            return restart();

        if (f_successor != 0) {
            if (f_successor <= text) {
                Context* cs = create_successors(false);
                if (cs == nullptr)
                    return restart_unless_broken();
                f_successor = ref(cs);
            }
            if (--order_fall == 0) {
                succ = f_successor;
                text -= (max_context != min_context);
            }
        } else {
            set_successor(found_state, succ);
            f_successor = ref(min_context);
        }

        const unsigned ns = min_context->num_stats;
        const std::uint32_t s0 = min_context->summ_freq - ns - (found_state->freq - 1u);
        unsigned steps = 0;
        for (Context* c = max_context; c != min_context; c = ctx(c->suffix)) {
            if (c->suffix == 0 || ++steps > 256) {
                broken = true;
                return;
            }
            const unsigned ns1 = c->num_stats;
            if (ns1 >= 256) {
                broken = true;
                return;
            }
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    // Two states fill a unit: an even count needs room for one more.
                    const unsigned old_nu = ns1 >> 1;
                    const unsigned i = u2i(old_nu);
                    if (i != u2i(old_nu + 1)) {
                        void* p = alloc_units(i + 1);
                        if (p == nullptr)
                            return restart();
                        void* old = stats(c);
                        std::memcpy(p, old, u2b(old_nu));
                        insert_node(old, i);
                        c->stats = ref(p);
                    }
                }
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                                          2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
            } else {
                State* s = static_cast<State*>(alloc_units(0));
                if (s == nullptr)
                    return restart();
                *s = *one_state(c);
                c->stats = ref(s);
                if (s->freq < kMaxFreq / 4 - 1)
                    s->freq = static_cast<std::uint8_t>(s->freq << 1);
                else
                    s->freq = kMaxFreq - 4;
                c->summ_freq = static_cast<std::uint16_t>(s->freq + init_esc + (ns > 3));
            }
            std::uint32_t cf = 2 * static_cast<std::uint32_t>(found_state->freq) * (c->summ_freq + 6u);
            const std::uint32_t sf = s0 + c->summ_freq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
            }
            State* s = stats(c) + ns1;
            set_successor(s, succ);
            s->symbol = symbol;
            s->freq = static_cast<std::uint8_t>(cf);
            c->num_stats = static_cast<std::uint16_t>(ns1 + 1);
        }
        max_context = min_context = ctx(f_successor);
    }

    void restart_unless_broken() {
        if (!broken)
            restart();
    }

    // Halves the frequencies of the current context, keeping the list sorted, and drops the
    // states that reach zero.
    void rescale() {
        State* stats0 = stats(min_context);
        unsigned esc_freq = 0, sum_freq = 0;
        State* s = halve_sorted(stats0, found_state, min_context->num_stats, min_context->summ_freq, order_fall != 0,
                                esc_freq, sum_freq);
        unsigned i = 0;

        if (s->freq == 0) {
            const unsigned num_stats = min_context->num_stats;
            do {
                ++i;
            } while ((--s)->freq == 0);
            esc_freq += i;
            min_context->num_stats = static_cast<std::uint16_t>(min_context->num_stats - i);
            if (min_context->num_stats == 1) {
                State tmp = *stats0;
                do {
                    tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
                    esc_freq >>= 1;
                } while (esc_freq > 1);
                insert_node(stats0, u2i((num_stats + 1) >> 1));
                *(found_state = one_state(min_context)) = tmp;
                return;
            }
            const unsigned n0 = (num_stats + 1) >> 1;
            const unsigned n1 = (min_context->num_stats + 1u) >> 1;
            if (n0 != n1)
                min_context->stats = ref(shrink_units(stats0, n0, n1));
        }
        min_context->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
        found_state = stats(min_context);
    }

    void next_context() {
        const std::uint32_t c = successor(found_state);
        if (order_fall == 0 && c > text)
            min_context = max_context = ctx(c);
        else
            update_model();
    }

    void update1_first() {
        prev_success = 2u * found_state->freq > min_context->summ_freq;
        run_length += static_cast<std::int32_t>(prev_success);
        min_context->summ_freq = static_cast<std::uint16_t>(min_context->summ_freq + 4);
        found_state->freq = static_cast<std::uint8_t>(found_state->freq + 4);
        if (found_state->freq > kMaxFreq)
            rescale();
        next_context();
    }

    void update2() {
        State* s = found_state;
        s->freq = static_cast<std::uint8_t>(s->freq + 4);
        min_context->summ_freq = static_cast<std::uint16_t>(min_context->summ_freq + 4);
        if (s->freq > kMaxFreq)
            rescale();
        run_length = init_rl;
        update_model();
    }

    void update_bin() {
        found_state->freq = static_cast<std::uint8_t>(found_state->freq + (found_state->freq < 128));
        prev_success = 1;
        ++run_length;
        next_context();
    }

    // Picks the escape estimator for a context entered with `num_masked` symbols excluded.
    See* make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
        const unsigned ns = min_context->num_stats;
        if (ns == 256) {
            esc_freq = 1;
            return &dummy_see;
        }
        const unsigned non_masked = ns - num_masked;
        See* s = see[kTables.ns2indx[non_masked - 1]] +
                 (non_masked < static_cast<unsigned>(ctx(min_context->suffix)->num_stats) - ns) +
                 2 * (min_context->summ_freq < 11 * ns) + 4 * (num_masked > non_masked) + hi_bits_flag;
        esc_freq = s->mean();
        return s;
    }

    // The range decoder.

    std::uint8_t next_byte() {
        if (in_pos == in_have)
            refill();
        if (in_pos == in_have) {
            in_overrun = true;
            return 0;
        }
        return in[in_pos++];
    }

    void refill() {
        in_pos = in_have = 0;
        if (in_ended || read_error)
            return;
        auto n = source->read(in);
        if (!n) {
            read_error = std::move(n).error();
            return;
        }
        in_have = *n;
        in_ended = *n == 0;
    }

    void normalize() {
        if (range < kTop) {
            code = code << 8 | next_byte();
            range <<= 8;
            if (range < kTop) {
                code = code << 8 | next_byte();
                range <<= 8;
            }
        }
    }

    std::uint32_t threshold(std::uint32_t total) { return range_threshold(range, code, total, broken); }

    void take(std::uint32_t start, std::uint32_t size_) {
        code -= start * range;
        range *= size_;
        normalize();
    }

    // One symbol: its byte, -1 for the end mark, -2 for data no encoder writes.
    int decode_symbol() {
        std::uint8_t mask[256];
        if (min_context->num_stats > 256)
            return -2;
        if (min_context->num_stats != 1) {
            const int got = decode_in_context(*this, min_context->num_stats, mask);
            if (got != kEscapedAgain)
                return got;
            hi_bits_flag = kTables.hb2flag[found_state->symbol];
        } else {
            State* s = one_state(min_context);
            hi_bits_flag = kTables.hb2flag[found_state->symbol];
            const unsigned suffix_stats = ctx(min_context->suffix)->num_stats;
            std::uint16_t& prob =
                bin_summ[(s->freq - 1u) & 127]
                        [prev_success + kUnitTables.ns2bsindx[(suffix_stats - 1u) & 255] + hi_bits_flag +
                         2u * kTables.hb2flag[s->symbol] + ((static_cast<std::uint32_t>(run_length >> 26)) & 0x20)];
            const std::uint32_t bound = (range >> kBinScaleBits) * prob;
            const unsigned mean = (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
            if (code < bound) {
                range = bound;
                normalize();
                return binary_hit(*this, prob, mean, s);
            }
            code -= bound;
            range -= bound;
            normalize();
            binary_escape(*this, prob, mean, s, mask);
        }
        for (;;) {
            const unsigned num_masked = min_context->num_stats;
            if (!escape_to_suffix(*this, num_masked))
                return -1;
            // A suffix holds every symbol of its child; no encoder builds one with fewer.
            if (min_context->num_stats < num_masked || min_context->num_stats > 256)
                return -2;

            State* ps[256];
            unsigned n = 0;
            std::uint32_t hi = 0;
            State* s = stats(min_context);
            for (unsigned k = min_context->num_stats; k != 0; --k, ++s) {
                if (mask[s->symbol] != 0) {
                    hi += s->freq;
                    ps[n++] = s;
                }
            }
            const int got = decode_unmasked(*this, ps, n, hi, num_masked, mask);
            if (got != kEscapedAgain)
                return got;
        }
    }
};

Result<PpmdProps> ppmd_props(std::span<const std::uint8_t> p) {
    if (p.size() != 5)
        return damaged("7z PPMd properties are damaged");
    PpmdProps props;
    props.order = p[0];
    props.memory = static_cast<std::uint32_t>(p[1]) | static_cast<std::uint32_t>(p[2]) << 8 |
                   static_cast<std::uint32_t>(p[3]) << 16 | static_cast<std::uint32_t>(p[4]) << 24;
    if (props.order < kMinOrder || props.order > kMaxOrder || props.memory < kMinMemory || props.memory > kMaxMemory) {
        return damaged("7z PPMd properties are damaged");
    }
    return props;
}

PpmdDecoder::PpmdDecoder() = default;
PpmdDecoder::~PpmdDecoder() = default;

Result<std::unique_ptr<PpmdDecoder>> PpmdDecoder::create(const PpmdProps& props, std::uint64_t memory_limit) {
    const auto refused = [] {
        return CoreError::unsupported_archive(
            ArchiveIssue{IssueReason::memory, std::nullopt, "7z PPMd model needs more memory than allowed", nullptr});
    };
    if (props.order < kMinOrder || props.order > kMaxOrder || props.memory < kMinMemory || props.memory > kMaxMemory) {
        return damaged("7z PPMd properties are damaged");
    }
    if (props.memory > memory_limit)
        return refused();
    std::unique_ptr<PpmdDecoder> d(new PpmdDecoder());
    d->model_ = std::make_unique<Model>();
    Model& m = *d->model_;
    m.align = (4 - props.memory) & 3;
    m.size = props.memory;
    m.max_order = props.order;
    // calloc: large models come as untouched zero pages, so memory is used as the model grows.
    const std::size_t bytes = std::size_t{m.align} + m.size + kUnitSize;
    m.arena.reset(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
    if (!m.arena)
        return refused();
    m.base = m.arena.get();
    static_cast<Node*>(m.at(m.align + m.size))->stamp = 1; // nothing is glued past the end
    m.restart();
    m.dummy_see.shift = kPeriodBits;
    m.dummy_see.summ = 0;
    m.dummy_see.count = 64;
    return d;
}

Result<std::size_t> PpmdDecoder::decode(Stream& in, std::span<std::uint8_t> out) {
    Model& m = *model_;
    m.source = &in;
    const auto failed = [&]() -> CoreError {
        m.broken = true; // the model is left half-updated: nothing more comes out of it
        if (m.read_error)
            return *m.read_error;
        return damaged("7z PPMd data is damaged");
    };
    if (m.broken)
        return failed();
    if (!m.started) {
        m.started = true;
        m.range = 0xFFFFFFFF;
        if (m.next_byte() != 0)
            return failed();
        for (int i = 0; i < 4; ++i)
            m.code = m.code << 8 | m.next_byte();
        if (m.in_overrun || m.code == 0xFFFFFFFF)
            return failed();
    }
    for (std::size_t n = 0; n < out.size(); ++n) {
        const int symbol = m.decode_symbol();
        if (m.in_overrun || m.broken || symbol == -2)
            return failed();
        if (symbol < 0) {
            m.broken = true;
            return damaged("7z data ends before its declared size");
        }
        out[n] = static_cast<std::uint8_t>(symbol);
    }
    return out.size();
}

} // namespace kesra::sevenz::detail
