// PPMd variant I, revision 1, as ZIP stores it (method 98): a 2-byte header (order, model size in
// MiB, what to do when the model is full), then Subbotin's carry-less range code of the symbols.
//
// The model is variant H's with other constants, one more flag word per context and a sub-allocator
// that keeps counts of its free blocks; when the arena fills it either starts over or cuts the
// deepest contexts away. Encoder and decoder must build the same model in the same memory, so every
// allocation and the order of the free lists follow the encoder's. As with the 7z decoder, contexts,
// states and free nodes overlap in the arena, so this file is built without type-based aliasing.
//
// Every model state the decoder reaches is one the encoder reaches for some input, so the checks
// below (`broken`) never fire on well-formed data; they keep damaged data from running off the arena.
// What variant H shares with it is in ppmd_model.hpp.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "archive/codecs/decoders.hpp"
#include "archive/ppmd/ppmd_model.hpp"
#include "util/fuzz_costs.hpp"

namespace kesra::codecs {

using namespace kesra::ppmd;

namespace {

constexpr unsigned kMaxOrder = 16; // four bits in the header
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
// Floor for `range` while the top byte of `low` is still undecided. `take` cuts the range short
// instead of carrying once it drops below this. It also lets `decode_symbol` shift `range` right
// by 14 and still have at least 2 to divide by.
constexpr std::uint32_t kBot = 1u << 15;
// Overlays the first four bytes of a Context: `num_stats`, `flags` and `summ_freq`. The flags set
// in this file use only the bits 0x04, 0x08 and 0x10, so a context in use does not read as free.
constexpr std::uint32_t kEmptyNode = 0xFFFFFFFF;

// What the model does when its arena is full: start over, cut its deepest contexts away (1), or
// stop growing (2, which 7-Zip never writes and we refuse).
constexpr unsigned kRestart = 0;
constexpr unsigned kFreeze = 2;

// The escape estimators' rows (and the binary contexts' rows) by the number of symbols.
struct Tables {
    std::uint8_t ns2indx[260]{};

    // After the first five entries, which map to themselves, each row covers one more index than
    // the row before: 5 goes to row 5, 6 and 7 to row 6, 8 to 10 to row 7. Index 195 opens row 24
    // and index 256 falls in row 26. The sizes of `bin_summ` and `see` rest on those two values.
    constexpr Tables() {
        unsigned i = 0;
        for (; i < 5; ++i)
            ns2indx[i] = static_cast<std::uint8_t>(i);
        unsigned m = i;
        unsigned left = 1;
        for (; i < 260; ++i) {
            ns2indx[i] = static_cast<std::uint8_t>(m);
            if (--left == 0)
                left = ++m - 4;
        }
    }
};

constexpr Tables kTables;

// `num_stats` is one less than the number of symbols: 0 for a context of one, which keeps its
// state where a larger one keeps its sum and list. `flags` remember high symbols (0x08, 0x10) and
// a rescale (0x04); they pick the escape estimator.
struct Context {
    std::uint8_t num_stats;
    std::uint8_t flags;
    std::uint16_t summ_freq;
    std::uint32_t stats;
    std::uint32_t suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// A free block's header, written over its first unit. `nu` is the block's length in units, and 0
// marks a block already merged into the one before it while `glue_free_blocks` runs.
struct Node {
    std::uint32_t stamp; // kEmptyNode while free
    std::uint32_t next;
    std::uint32_t nu;
};
static_assert(sizeof(Node) == kUnitSize);

// The single state lies over `summ_freq` and `stats`, six bytes in all, and leaves `suffix` alone.
// Switching between the two layouts therefore destroys the other one: read the list reference, or
// copy the state out, before writing.
State* one_state(Context* c) {
    return static_cast<State*>(static_cast<void*>(&c->summ_freq));
}

std::uint8_t high_flag(std::uint8_t symbol) {
    return symbol >= 0x40 ? 0x08 : 0;
}

void free_arena(std::uint8_t* p) {
    std::free(p);
}

// Offset of the text: never 0, so 0 stays the null reference.
constexpr std::uint32_t kAlign = 4;

// References are 32-bit offsets from `base`. The text grows up from `kAlign` towards
// `units_start`, blocks of units lie above that, and the unused gap runs from `lo_unit` to
// `hi_unit`. A successor below `units_start` is a place in the text, while one at or above it is a
// context, so moving `units_start` changes what offsets mean.
struct Model : Arena<Model, Context>, ModelState<Context> {
    std::unique_ptr<std::uint8_t, decltype(&free_arena)> arena{nullptr, &free_arena};
    std::uint32_t size = 0;
    unsigned max_order = 0;
    unsigned restore_method = 0;

    // Number of blocks on each free list. Code that links or unlinks a block must keep it exact,
    // because `used_memory` derives from it whether the model restarts and how much is cut.
    std::uint32_t stamps[kNumIndexes]{};

    // Rows come from the number of symbols, columns from two comparisons plus the context's flags.
    // The largest column is 1 + 2 + 0x1C = 31.
    See see[24][32]{};
    std::uint16_t bin_summ[25][64]{};

    Node* node(std::uint32_t r) const { return static_cast<Node*>(at(r)); }
    Context* suffix(const Context* c) const { return ctx(c->suffix); }

    // The sub-allocator.

    void insert_node(void* p, unsigned indx) {
        Node* n = static_cast<Node*>(p);
        n->stamp = kEmptyNode;
        n->next = free_list[indx];
        n->nu = i2u(indx);
        free_list[indx] = ref(p);
        ++stamps[indx];
    }

    // The list must not be empty. The block keeps its free stamp until the caller writes its own
    // data over it, which has to happen before the next merge or walk over the units.
    void* remove_node(unsigned indx) {
        Node* n = node(free_list[indx]);
        free_list[indx] = n->next;
        --stamps[indx];
        return n;
    }

    void glue_free_blocks() {
        glue_count = 1u << 13;
        std::memset(stamps, 0, sizeof stamps);
        // Free blocks can reach up to lo_unit; the order-0 context bounds them at the top.
        if (lo_unit != hi_unit)
            node(lo_unit)->stamp = 0;
        std::uint32_t head = 0;
        // Blocks from all the size lists are strung on one chain, and each one takes in the free
        // blocks that directly follow it. `link` points at the tail's `next`, which is not
        // overwritten until another block is appended, so reading `n->next` further down still
        // follows the old list.
        std::uint32_t* link = &head;
        for (unsigned i = 0; i < kNumIndexes; ++i) {
            std::uint32_t r = free_list[i];
            free_list[i] = 0;
            while (r != 0) {
                Node* n = node(r);
                if (n->nu != 0) {
                    *link = r;
                    link = &n->next;
                    for (;;) {
                        // Computed in 64 bits so that a damaged length cannot wrap around. Landing
                        // exactly on the end of the arena is allowed, since `start` puts a stamp
                        // there that reads as in use and stops the merge.
                        const std::uint64_t next = std::uint64_t{r} + u2b(1) * std::uint64_t{n->nu};
                        if (next > std::uint64_t{kAlign} + size) {
                            broken = true;
                            break;
                        }
                        Node* n2 = node(static_cast<std::uint32_t>(next));
                        if (n2->stamp != kEmptyNode)
                            break;
                        // With 2 free units at `r` and 3 at `r + 24`, the first block becomes 5
                        // units and the second is left with length 0. Whichever loop meets that
                        // second block later skips it by its zero length.
                        n->nu += n2->nu;
                        n2->nu = 0;
                    }
                }
                r = n->next;
            }
        }
        *link = 0;
        while (head != 0) {
            Node* n = node(head);
            // Read before the block is filed, because filing it reuses `next` for its new free
            // list. The lists were emptied and `stamps` zeroed above, so inserting the blocks
            // counts them afresh.
            head = n->next;
            if (n->nu != 0)
                file_free_block(n, n->nu);
        }
    }

    void free_units(void* p, unsigned nu) { insert_node(p, u2i(nu)); }

    // A unit at the bottom of the units area goes back to the text instead.
    void special_free_unit(void* p) {
        if (ref(p) != units_start)
            insert_node(p, 0);
        else
            units_start += kUnitSize;
    }

    // Moves a block near the bottom of the units area up into a free one, to let the text grow.
    void* move_units_up(void* old, unsigned nu) {
        const unsigned indx = u2i(nu);
        // The block stays put if it lies more than 16 KiB above the bottom or if the first free
        // block of its size is lower down. An empty list holds 0, which is below any block, so
        // this test also keeps `remove_node` from being called on it.
        if (ref(old) > units_start + 16 * 1024 || ref(old) > free_list[indx])
            return old;
        void* p = remove_node(indx);
        std::memmove(p, old, u2b(nu));
        if (ref(old) != units_start)
            insert_node(old, indx);
        else
            units_start += u2b(i2u(indx));
        return p;
    }

    // Hands the free blocks at the bottom of the units area back to the text.
    void expand_text_area() {
        // Works in two passes. The first walks the unbroken run of free blocks from `units_start`,
        // stamps them 0 and counts them by size class. The second takes exactly that many
        // zero-stamped blocks off each list, so it can stop early instead of walking every list to
        // its end.
        std::uint32_t count[kNumIndexes]{};
        if (lo_unit != hi_unit)
            node(lo_unit)->stamp = 0;
        std::uint32_t r = units_start;
        // The stamp cleared at `lo_unit` ends this walk if the free run reaches the gap, where
        // stale data might otherwise look like a free block.
        while (node(r)->stamp == kEmptyNode) {
            Node* n = node(r);
            n->stamp = 0;
            if (n->nu == 0 || n->nu > 128 || r + u2b(n->nu) > kAlign + size) {
                broken = true;
                return;
            }
            ++count[u2i(n->nu)];
            r += u2b(n->nu);
        }
        units_start = r;
        for (unsigned i = 0; i < kNumIndexes; ++i) {
            std::uint32_t* link = &free_list[i];
            while (count[i] != 0) {
                if (*link == 0) {
                    broken = true;
                    return;
                }
                // A block that is still free keeps its place, and `link` moves on to its `next`.
                // Zero-stamped blocks are unlinked in place, so the relative order of the
                // survivors, which later allocations depend on, does not change.
                Node* n = node(*link);
                while (n->stamp == 0) {
                    *link = n->next;
                    --stamps[i];
                    if (--count[i] == 0 || *link == 0)
                        break;
                    n = node(*link);
                }
                if (count[i] == 0)
                    break;
                if (*link == 0) {
                    broken = true;
                    return;
                }
                link = &n->next;
            }
        }
    }

    // Everything that is not the gap, the room between text and units, or a listed free block. One
    // hundred free units, for example, take 1200 bytes off the result.
    std::uint32_t used_memory() const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < kNumIndexes; ++i)
            v += std::uint64_t{stamps[i]} * i2u(i);
        return static_cast<std::uint32_t>(size - (hi_unit - lo_unit) - (units_start - text) - u2b(1) * v);
    }

    // The model.

    void restart() {
        reset_units(kAlign, size);
        std::memset(stamps, 0, sizeof stamps);

        // `order_fall` is how far the current context lies below the maximum order: the order-0
        // context gets the full `max_order`, and 0 means full depth.
        order_fall = max_order;
        // Starts negative: order 5 gives -6, and orders 12 to 16 all give -13. The sign selects
        // half of the columns in `bin_summ`, so the run length has to climb from here to 0 before
        // the other half is used.
        run_length = init_rl = -static_cast<std::int32_t>(max_order < 12 ? max_order : 12) - 1;
        prev_success = 0;

        // The order-0 context takes the topmost unit. It holds all 256 symbols, hence `num_stats`
        // 255 and a sum one above the number of symbols, and its suffix of 0 ends every walk along
        // the suffix chain.
        hi_unit -= kUnitSize;
        min_context = max_context = ctx(hi_unit);
        min_context->suffix = 0;
        min_context->num_stats = 255;
        min_context->flags = 0;
        min_context->summ_freq = 256 + 1;
        min_context->stats = lo_unit;
        found_state = order0_states();
        unsigned i = 0;
        for (unsigned m = 0; m < 25; ++m) {
            // Leaves `i` at the first index past row `m`, so the divisor grows with the row: 2 for
            // row 0, 6 for row 4, 9 for row 6. The eight starting values are then repeated across
            // the 64 columns.
            while (kTables.ns2indx[i] == m)
                ++i;
            for (unsigned k = 0; k < 8; ++k) {
                const auto v = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
                for (unsigned r = 0; r < 64; r += 8)
                    bin_summ[m][k + r] = v;
            }
        }
        i = 0;
        for (unsigned m = 0; m < 24; ++m) {
            // The first three rows of the table are skipped, as `make_esc_freq` subtracts 3 as
            // well. Row 0 ends with `i` = 1 and starts at 7 << shift, row 1 at 9 << shift, and row
            // 3 with `i` = 5 at 15 << shift.
            while (kTables.ns2indx[i + 3] == m + 3)
                ++i;
            for (auto& s : see[m]) {
                s.shift = kPeriodBits - 4;
                s.summ = static_cast<std::uint16_t>((2 * i + 5) << s.shift);
                s.count = 7;
            }
        }
    }

    // The state of `symbol` among a context's several, or none (and broken).
    State* find(Context* c, std::uint8_t symbol) {
        State* s = stats(c);
        for (unsigned k = c->num_stats + 1u; k != 0; --k, ++s) {
            if (s->symbol == symbol)
                return s;
        }
        broken = true;
        return nullptr;
    }

    // Rescales a context's frequencies after its list shrank or it was cut, recomputing its flags.
    void refresh(Context* c, unsigned old_nu, unsigned scale) {
        // Needs at least two symbols, since the loop below runs once before it tests. `old_nu` is
        // the length of the list before it shrank, and `scale` is 0 to keep the frequencies or 1
        // to halve them, rounding up.
        unsigned i = c->num_stats;
        State* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
        c->stats = ref(s);
        unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + high_flag(s->symbol);
        // What remains after taking every frequency from the sum is the escape's share.
        // Frequencies 7, 4 and 3 with a sum of 20 leave 6; with `scale` 1 they become 4, 2 and 2,
        // the escape 3, and the new sum is 11.
        unsigned esc_freq = c->summ_freq - s->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale);
        unsigned sum_freq = s->freq;
        do {
            esc_freq -= (++s)->freq;
            s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale);
            sum_freq += s->freq;
            flags |= high_flag(s->symbol);
        } while (--i != 0);
        c->summ_freq = static_cast<std::uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
        c->flags = static_cast<std::uint8_t>(flags);
    }

    bool in_units(std::uint32_t r) const { return r >= units_start; }

    // Drops the contexts deeper than the model keeps and those whose successors point into the
    // text; returns what is left of `c` (0 when nothing is).
    std::uint32_t cut_off(Context* c, unsigned order) {
        // Recursion follows the successors one order deeper each time and stops at `max_order`,
        // which bounds its depth. A context with one symbol survives if its successor did, or if
        // it sits at order 9 or lower with a successor that was a context when the call began.
        if (c->num_stats == 0) {
            State* s = one_state(c);
            if (in_units(successor(s))) {
                if (order < max_order)
                    set_successor(s, cut_off(ctx(successor(s)), order + 1));
                else
                    set_successor(s, 0);
                if (successor(s) != 0 || order <= 9)
                    return ref(c);
            }
            special_free_unit(c);
            return 0;
        }
        const unsigned nu = (c->num_stats + 2u) >> 1;
        c->stats = ref(move_units_up(stats(c), nu));
        int i = c->num_stats;
        // Runs from the last state to the first. A state whose successor is not a context is
        // swapped to the end, and `i` drops to the last state being kept. What is swapped into `s`
        // comes from higher up and has already been handled. States whose successor was cut by the
        // recursion stay, with successor 0.
        for (State* s = stats(c) + i; s >= stats(c); --s) {
            if (!in_units(successor(s))) {
                State* s2 = stats(c) + (i--);
                set_successor(s, 0);
                std::swap(*s, *s2);
            } else if (order < max_order) {
                set_successor(s, cut_off(ctx(successor(s)), order + 1));
            } else {
                set_successor(s, 0);
            }
        }
        // At order 0 the list keeps its length, because that context must go on holding all the
        // symbols. Elsewhere `i` is now -1 if nothing is left, 0 for a single state and higher for
        // a list.
        if (i != c->num_stats && order != 0) {
            c->num_stats = static_cast<std::uint8_t>(i);
            State* s = stats(c);
            if (i < 0) {
                free_units(s, nu);
                special_free_unit(c);
                return 0;
            }
            // `s` was read from `c->stats` above, since copying the state into the context
            // overwrites that field. The new frequency is at least 1: 1 gives 12 >> 3 = 1, and 40
            // gives 51 >> 3 = 6.
            if (i == 0) {
                c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + high_flag(s->symbol));
                *one_state(c) = *s;
                free_units(s, nu);
                one_state(c)->freq = static_cast<std::uint8_t>((one_state(c)->freq + 11u) >> 3);
            } else {
                refresh(c, nu, c->summ_freq > 16 * i);
            }
        }
        return ref(c);
    }

    // The arena is full: take back the symbol just added from the contexts that got it, then
    // start over or cut the model down.
    void restore_model(Context* c1) {
        // From here on, offsets into the old text mean nothing. Either the restart discards them
        // with the model, or `cut_off` drops the states that hold them.
        text = kAlign;
        Context* c = max_context;
        unsigned steps = 0;
        // `c1` is the first context that did not get the symbol. Those before it got it as their
        // last state, so lowering `num_stats` removes it. If `c1` is `max_context`, nothing was
        // added and the loop does not run. The step limits stop a damaged suffix chain from being
        // followed forever.
        for (; c != c1; c = suffix(c)) {
            if (c->suffix == 0 || ++steps > 256) {
                broken = true;
                return;
            }
            if (--c->num_stats == 0) {
                State* s = stats(c);
                c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + high_flag(s->symbol));
                *one_state(c) = *s;
                special_free_unit(s);
                one_state(c)->freq = static_cast<std::uint8_t>((one_state(c)->freq + 11u) >> 3);
            } else {
                refresh(c, (c->num_stats + 3u) >> 1, 0);
            }
        }
        // The contexts that were still waiting for the symbol are aged instead: a single state
        // loses half its frequency, rounded so that 5 becomes 3, and a list whose sum has grown
        // too large is halved.
        for (; c != min_context; c = suffix(c)) {
            if (c->suffix == 0 || ++steps > 512) {
                broken = true;
                return;
            }
            if (c->num_stats == 0) {
                one_state(c)->freq = static_cast<std::uint8_t>(one_state(c)->freq - (one_state(c)->freq >> 1));
            } else {
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 4);
                if (c->summ_freq > 128 + 4 * c->num_stats)
                    refresh(c, (c->num_stats + 2u) >> 1, 1);
            }
        }
        // Cutting is worthwhile only when at least half of the arena is really in use. A 16 MiB
        // model restarts below 8 MiB, and otherwise is cut until 12 MiB or less remain.
        if (restore_method == kRestart || used_memory() < (size >> 1)) {
            restart();
            return;
        }
        while (max_context->suffix != 0)
            max_context = suffix(max_context);
        unsigned rounds = 0;
        // Each round starts from the order-0 context reached above. Cutting frees units at the
        // bottom of the area, and `expand_text_area` then turns them back into text. The text has
        // to be given that room before decoding goes on, as it starts again from `kAlign`.
        do {
            cut_off(max_context, 0);
            expand_text_area();
            if (broken || ++rounds > 64) {
                broken = true;
                return;
            }
        } while (used_memory() > 3 * (size >> 2));
        glue_count = 0;
        // `max_context` is now the order-0 context, so the distance to full depth is the same as
        // after a restart. The callers of `update_model` then copy `max_context` to `min_context`.
        order_fall = max_order;
    }

    // Turns a successor that points into the text into real contexts, one for each suffix state
    // sharing that successor, and returns the longest. `skip` leaves out `found_state`, whose
    // successor the caller sets itself. `s1`, if given, is the state in the first suffix, already
    // found and raised by `update_model`. A null result with `broken` unset means the arena is
    // full.
    Context* create_successors(bool skip, State* s1, Context* c) {
        const std::uint32_t up_branch = successor(found_state);
        State* ps[kMaxOrder + 1];
        unsigned num_ps = 0;
        if (!skip)
            ps[num_ps++] = found_state;
        while (c->suffix != 0) {
            c = suffix(c);
            State* s;
            if (s1 != nullptr) {
                s = s1;
                s1 = nullptr;
            } else if (c->num_stats != 0) {
                s = find(c, found_state->symbol);
                if (s == nullptr)
                    return nullptr;
                if (s->freq < kMaxFreq - 9) {
                    ++s->freq;
                    ++c->summ_freq;
                }
            } else {
                s = one_state(c);
                s->freq = static_cast<std::uint8_t>(s->freq + ((suffix(c)->num_stats == 0) & (s->freq < 24)));
            }
            const std::uint32_t succ = successor(s);
            // A different successor is a context that already exists one step deeper, so it
            // becomes the suffix of the new ones. With no states collected it is the answer
            // itself.
            if (succ != up_branch) {
                c = ctx(succ);
                if (num_ps == 0)
                    return c;
                break;
            }
            if (num_ps == kMaxOrder + 1) {
                broken = true;
                return nullptr;
            }
            ps[num_ps++] = s;
        }
        if (num_ps == 0)
            return c;

        // Each new context starts with one symbol, the one that followed in the text, and its
        // state points at the text position after that.
        State up{};
        up.symbol = base[up_branch];
        set_successor(&up, up_branch + 1);
        const auto flags = static_cast<std::uint8_t>((found_state->symbol >= 0x40 ? 0x10 : 0) + high_flag(up.symbol));
        if (c->num_stats == 0) {
            up.freq = one_state(c)->freq;
        } else {
            const State* s = find(c, up.symbol);
            if (s == nullptr)
                return nullptr;
            // Estimates the new frequency from the symbol's share in the shorter context. With
            // `cf` 3 and `s0` 20 the result is 1; with 6 and 20 it is 2, because 30 > 20; with 30
            // and 10 it is 1 + 47 / 10 = 5. The test below keeps a zero `s0` from reaching the
            // division.
            const std::uint32_t cf = s->freq - 1u;
            const std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
            if (2 * cf > s0 && s0 == 0) {
                broken = true;
                return nullptr;
            }
            up.freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
        }
        // Goes from the shortest context to the longest, the reverse of the order of collection,
        // since each new context needs the one before it as its suffix.
        do {
            Context* c1 = alloc_context();
            if (c1 == nullptr)
                return nullptr;
            c1->num_stats = 0;
            c1->flags = flags;
            *one_state(c1) = up;
            c1->suffix = ref(c);
            set_successor(ps[--num_ps], ref(c1));
            c = c1;
        } while (num_ps != 0);
        return c;
    }

    // The found symbol had no successor: point its chain of suffix states at the text and walk
    // down to a context that has one.
    Context* reduce_order(State* s1, Context* c) {
        State* s = nullptr;
        Context* const c1 = c;
        // `update_model` has already stored the symbol, so `text` is the position just after it.
        // Each state passed without a successor is given this position and adds one to
        // `order_fall`.
        const std::uint32_t up_branch = text;
        set_successor(found_state, up_branch);
        ++order_fall;
        unsigned steps = 0;
        for (;;) {
            if (++steps > 256) {
                broken = true;
                return nullptr;
            }
            if (s1 != nullptr) {
                c = suffix(c);
                s = s1;
                s1 = nullptr;
            } else {
                if (c->suffix == 0)
                    return c;
                c = suffix(c);
                if (c->num_stats != 0) {
                    s = find(c, found_state->symbol);
                    if (s == nullptr)
                        return nullptr;
                    if (s->freq < kMaxFreq - 9) {
                        s->freq = static_cast<std::uint8_t>(s->freq + 2);
                        c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 2);
                    }
                } else {
                    s = one_state(c);
                    s->freq = static_cast<std::uint8_t>(s->freq + (s->freq < 32));
                }
            }
            if (successor(s) != 0)
                break;
            set_successor(s, up_branch);
            ++order_fall;
        }
        // A successor no higher than the current text position is itself a place in the text and
        // must first be made into contexts. `create_successors` works from `found_state`, so that
        // is swapped for `s` during the call and then put back.
        if (successor(s) <= up_branch) {
            State* const saved = found_state;
            found_state = s;
            Context* cs = create_successors(false, nullptr, c);
            if (broken)
                return nullptr;
            set_successor(s, cs == nullptr ? 0 : ref(cs));
            found_state = saved;
        }
        // The coming decrement in `update_model` will bring the order to full depth, and the found
        // state can point straight at the context. The byte just written is then not needed and is
        // taken back.
        if (order_fall == 1 && c1 == max_context) {
            set_successor(found_state, successor(s));
            --text;
        }
        if (successor(s) == 0)
            return nullptr;
        return ctx(successor(s));
    }

    // Adds the found symbol to each context from `max_context` down to, but not including,
    // `min_context`, then moves both to the context that follows it. If memory runs out on the
    // way, `restore_model` undoes the additions made so far and sets `max_context` itself.
    void update_model() {
        std::uint32_t f_successor = successor(found_state);
        const unsigned f_freq = found_state->freq;
        const std::uint8_t f_symbol = found_state->symbol;
        State* s = nullptr;

        if (f_freq < kMaxFreq / 4 && min_context->suffix != 0) {
            Context* c = suffix(min_context);
            if (c->num_stats == 0) {
                s = one_state(c);
                if (s->freq < 32)
                    ++s->freq;
            } else if ((s = raise_in_suffix(*this, c, f_symbol)) == nullptr) {
                return;
            }
        }

        Context* c = max_context;
        // At full depth no deeper order is opened: the text stays as it is, no context gains a
        // symbol, and only the contexts for the pending text position are built.
        if (order_fall == 0 && f_successor != 0) {
            Context* cs = create_successors(true, s, min_context);
            if (broken)
                return;
            if (cs == nullptr) {
                set_successor(found_state, 0);
                restore_model(c);
            } else {
                set_successor(found_state, ref(cs));
                max_context = cs;
            }
            return;
        }

        base[text++] = f_symbol;
        // New states point at the text after the symbol until a later visit turns that position
        // into contexts. Once the text touches the units there is no room left, and the model is
        // restored with `c` still at `max_context`, so nothing has to be taken back.
        std::uint32_t succ = text;
        if (text >= units_start) {
            restore_model(c);
            return;
        }

        if (f_successor == 0 || !in_units(f_successor)) {
            Context* cs = f_successor == 0 ? reduce_order(s, min_context) : create_successors(false, s, min_context);
            if (broken)
                return;
            if (cs == nullptr) {
                restore_model(c);
                return;
            }
            f_successor = ref(cs);
        }

        // Back at full depth, new states can point directly at the next context. The stored byte
        // is then dropped if contexts were skipped by escapes; if none were, `reduce_order` has
        // its own step for that.
        if (--order_fall == 0) {
            succ = f_successor;
            text -= (max_context != min_context);
        }

        const unsigned ns = min_context->num_stats;
        const unsigned s0 = min_context->summ_freq - ns - f_freq;
        const std::uint8_t flag = high_flag(f_symbol);
        unsigned steps = 0;
        for (; c != min_context; c = suffix(c)) {
            if (c->suffix == 0 || ++steps > 256) {
                broken = true;
                return;
            }
            const unsigned ns1 = c->num_stats;
            if (ns1 >= 255) {
                broken = true;
                return;
            }
            if (ns1 != 0) {
                if ((ns1 & 1) != 0) {
                    // Two states fill a unit: an even count needs room for one more.
                    const unsigned old_nu = (ns1 + 1) >> 1;
                    const unsigned i = u2i(old_nu);
                    // A list moves only when one more unit falls into another size class;
                    // otherwise the block it has is already long enough.
                    if (i != u2i(old_nu + 1)) {
                        void* p = alloc_units(i + 1);
                        if (p == nullptr) {
                            restore_model(c);
                            return;
                        }
                        void* old = stats(c);
                        // Copied before `insert_node`, which writes the free-list header over the
                        // start of the old block. If the allocation above fails, the context is
                        // still unchanged, as `restore_model(c)` expects.
                        std::memcpy(p, old, u2b(old_nu));
                        insert_node(old, i);
                        c->stats = ref(p);
                    }
                }
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
            } else {
                State* s2 = static_cast<State*>(alloc_units(0));
                if (s2 == nullptr) {
                    restore_model(c);
                    return;
                }
                *s2 = *one_state(c);
                // The state was copied out first because this reference overwrites its successor
                // inside the context. The later write to `summ_freq` overwrites its symbol and
                // frequency as well.
                c->stats = ref(s2);
                if (s2->freq < kMaxFreq / 4 - 1)
                    s2->freq = static_cast<std::uint8_t>(s2->freq << 1);
                else
                    s2->freq = kMaxFreq - 4;
                c->summ_freq = static_cast<std::uint16_t>(s2->freq + init_esc + (ns > 2));
            }
            // Scales the symbol's frequency in `min_context` to this context. With `s0` 10 and a
            // sum of 14, `sf` is 24: a frequency of 1 gives `cf` 40, below 144, and so 1 + 1 = 2;
            // a frequency of 4 gives 160 and so 4. Results run from 1 to 7.
            std::uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
            const std::uint32_t sf = s0 + c->summ_freq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 4);
            } else {
                cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
                c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
            }
            // The new state goes behind the last one, and `num_stats` is raised once it is filled
            // in. `restore_model` relies on the symbol just added being the last.
            State* s2 = stats(c) + ns1 + 1;
            set_successor(s2, succ);
            s2->symbol = f_symbol;
            s2->freq = static_cast<std::uint8_t>(cf);
            c->flags |= flag;
            c->num_stats = static_cast<std::uint8_t>(ns1 + 1);
        }
        max_context = min_context = ctx(f_successor);
    }

    void rescale() {
        State* stats0 = stats(min_context);
        unsigned esc_freq = 0, sum_freq = 0;
        State* s = halve_sorted(stats0, found_state, min_context->num_stats + 1u, min_context->summ_freq,
                                order_fall != 0, esc_freq, sum_freq);
        unsigned i = 0;

        // States that fell to 0 are at the end of the list and are dropped, each adding 1 to the
        // escape's share. That also makes `esc_freq` at least 1 before it is used as a divisor.
        if (s->freq == 0) {
            const unsigned num_stats = min_context->num_stats;
            do {
                ++i;
            } while ((--s)->freq == 0);
            esc_freq += i;
            min_context->num_stats = static_cast<std::uint8_t>(min_context->num_stats - i);
            if (min_context->num_stats == 0) {
                // Kept in a local because `insert_node` overwrites the list and the single state
                // then overwrites the reference to it. A frequency of 10 with an escape share of 4
                // becomes 23 / 4 = 5.
                State tmp = *stats0;
                tmp.freq = static_cast<std::uint8_t>((2 * tmp.freq + esc_freq - 1) / esc_freq);
                if (tmp.freq > kMaxFreq / 3)
                    tmp.freq = kMaxFreq / 3;
                insert_node(stats0, u2i((num_stats + 2) >> 1));
                min_context->flags = static_cast<std::uint8_t>((min_context->flags & 0x10) + high_flag(tmp.symbol));
                *(found_state = one_state(min_context)) = tmp;
                return;
            }
            const unsigned n0 = (num_stats + 2) >> 1;
            const unsigned n1 = (min_context->num_stats + 2u) >> 1;
            if (n0 != n1)
                min_context->stats = ref(shrink_units(stats0, n0, n1));
            min_context->flags = static_cast<std::uint8_t>(min_context->flags & ~0x08);
            s = stats(min_context);
            for (unsigned k = min_context->num_stats + 1u; k != 0; --k, ++s)
                min_context->flags |= high_flag(s->symbol);
        }
        // The escape keeps half of its share, rounded up, so 5 counts as 3.
        min_context->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
        min_context->flags |= 0x04;
        // The list may have been shrunk into another block, so the old pointer cannot be used any
        // more. The update methods therefore rescale before they read the successor.
        found_state = stats(min_context);
    }

    // Picks the estimator for an escape from a context in which `num_masked` has already been
    // ruled out. A context of all 256 symbols has nothing to adapt, so it gets a fixed 1 and the
    // dummy.
    See* make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
        const unsigned ns = min_context->num_stats;
        if (ns == 0xFF) {
            esc_freq = 1;
            return &dummy_see;
        }
        // `ns` from 1 to 254 gives rows 0 to 23. The second comparison asks whether this context
        // has fewer symbols not yet ruled out (`ns - num_masked`) than its suffix adds to it
        // (`suffix - ns`), rearranged so that nothing is subtracted.
        See* see_ctx = see[kTables.ns2indx[ns + 2] - 3] + (min_context->summ_freq > 11 * (ns + 1)) +
                       2 * (2 * ns < static_cast<unsigned>(suffix(min_context)->num_stats) + num_masked) +
                       min_context->flags;
        esc_freq = see_ctx->mean();
        return see_ctx;
    }

    void next_context() {
        Context* c = ctx(successor(found_state));
        // At full depth with a real context as successor the model's structure does not change, so
        // both contexts simply move on. Any other case goes through `update_model`.
        if (order_fall == 0 && in_units(successor(found_state))) {
            min_context = max_context = c;
        } else {
            update_model();
            min_context = max_context;
        }
    }

    void update1_first() {
        // Compares the values from before this update: success means the symbol held at least half
        // of the sum. The comparison has to come before both are raised by 4.
        prev_success = 2u * found_state->freq >= min_context->summ_freq;
        run_length += static_cast<std::int32_t>(prev_success);
        min_context->summ_freq = static_cast<std::uint16_t>(min_context->summ_freq + 4);
        found_state->freq = static_cast<std::uint8_t>(found_state->freq + 4);
        if (found_state->freq > kMaxFreq)
            rescale();
        next_context();
    }

    void update_bin() {
        // Stops at 196, whose index 195 lies in row 24, the last row of `bin_summ`.
        found_state->freq = static_cast<std::uint8_t>(found_state->freq + (found_state->freq < 196));
        prev_success = 1;
        ++run_length;
        next_context();
    }

    // Differs from `update1_first` in that the run length falls back to its start value and
    // `update_model` is called without trying the shortcut in `next_context`.
    void update2() {
        min_context->summ_freq = static_cast<std::uint16_t>(min_context->summ_freq + 4);
        found_state->freq = static_cast<std::uint8_t>(found_state->freq + 4);
        if (found_state->freq > kMaxFreq)
            rescale();
        run_length = init_rl;
        update_model();
        min_context = max_context;
    }

    // The carry-less range decoder.
    std::uint32_t range = 0;
    // Holds the coded value relative to `low`, so `take` subtracts the start of the interval from
    // it as it adds the same amount to `low`.
    std::uint32_t code = 0;
    std::uint32_t low = 0;
    ByteSource* source = nullptr;
    std::span<const std::uint8_t> in;
    std::size_t in_pos = 0;
    bool in_overrun = false;
    std::optional<CoreError> read_error;

    // Bytes are reported to the source when the span is used up or in `release_input`, not one by
    // one. At the end of input or on a read error it returns 0 and sets a flag, so the symbol in
    // progress can finish; `PpmdIDecoder::decode` then discards it.
    std::uint8_t next_byte() {
        if (in_pos == in.size()) {
            source->consume(in_pos);
            in_pos = 0;
            in = {};
            if (in_overrun || read_error)
                return 0;
            auto got = source->peek();
            if (!got) {
                read_error = std::move(got).error();
                return 0;
            }
            in = *got;
            if (in.empty()) {
                in_overrun = true;
                return 0;
            }
        }
        return in[in_pos++];
    }

    // Hands back the bytes that were not read and drops the span, so none is kept from one call to
    // the next.
    void release_input() {
        if (source != nullptr)
            source->consume(in_pos);
        in = {};
        in_pos = 0;
    }

    std::uint32_t threshold(std::uint32_t total) { return range_threshold(range, code, total, broken); }

    // `range` must already be divided by the total, as `range_threshold` or the shift in
    // `decode_symbol` leaves it. `size_` is the width of the chosen part in those units.
    void take(std::uint32_t start, std::uint32_t size_) {
        start *= range;
        low += start;
        code -= start;
        range *= size_;
        for (;;) {
            // While the two ends of the interval differ in their top byte, that byte is not
            // settled and cannot be shifted out, unless the range has become too small.
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBot)
                    break;
                // Cuts the range at the next multiple of `kBot`, which settles the top byte. With
                // `low` 0x00FFFF00 and `range` 0x200 the range becomes 0x100, ending just where
                // the top byte would change.
                range = (0 - low) & (kBot - 1);
            }
            // With a range of 0 the two ends are equal, so the loop would shift forever.
            if (range == 0) {
                broken = true;
                return;
            }
            code = code << 8 | next_byte();
            range <<= 8;
            low <<= 8;
        }
    }

    // One symbol: its byte, -1 for the end mark, -2 for data no encoder writes.
    int decode_symbol() {
        std::uint8_t mask[256];
        if (min_context->num_stats != 0) {
            const int got = decode_in_context(*this, min_context->num_stats + 1u, mask);
            if (got != kEscapedAgain)
                return got;
        } else {
            State* s = one_state(min_context);
            const unsigned row = kTables.ns2indx[(s->freq - 1u) & 0xFF];
            // A negative `run_length` has its top bit set, which the shift moves to 0x20 and so
            // selects the upper 32 columns. The previous success and the context's flags pick a
            // column within the half.
            const unsigned col = kUnitTables.ns2bsindx[suffix(min_context)->num_stats] + prev_success +
                                 min_context->flags + ((static_cast<std::uint32_t>(run_length) >> 26) & 0x20);
            if (row >= 25 || col >= 64)
                return -2;
            std::uint16_t& prob = bin_summ[row][col];
            // Splits the range into equal parts, of which the first `prob` stand for the context's
            // only symbol and the rest up to `kBinScale` for an escape.
            range >>= 14;
            const std::uint32_t count = code / range;
            const unsigned mean = (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
            if (count < prob) {
                take(0, prob);
                return binary_hit(*this, prob, mean, s);
            }
            take(prob, kBinScale - prob);
            binary_escape(*this, prob, mean, s, mask);
        }
        for (;;) {
            // Taken before stepping to the suffix: the symbols ruled out so far are those of this
            // context, one more than this number. Having no suffix left to step to is how the end
            // mark shows.
            const unsigned num_masked = min_context->num_stats;
            if (!escape_to_suffix(*this, num_masked))
                return -1;
            if (min_context->num_stats < num_masked)
                return -2;

            State* ps[256];
            // The ones added to both counts cancel. Going from 3 symbols (2) to 7 (6) leaves 4 to
            // choose from. The loop collects those whose mask is not zero, adds up their
            // frequencies and stops as soon as it has them all.
            const unsigned want = min_context->num_stats - num_masked;
            unsigned n = 0;
            std::uint32_t hi = 0;
            State* s = stats(min_context);
            for (unsigned k = min_context->num_stats + 1u; k != 0 && n != want; --k, ++s) {
                if (mask[s->symbol] != 0) {
                    hi += s->freq;
                    ps[n++] = s;
                }
            }
            if (n != want)
                return -2;
            const int got = decode_unmasked(*this, ps, n, hi, num_masked, mask);
            if (got != kEscapedAgain)
                return got;
        }
    }
};

std::uint64_t memory_limit() {
    return fuzz_costs::pick<std::uint64_t>(kDecoderMemoryLimit, 16u << 20);
}

// Reads the header and builds the model on the first call that still has bytes to deliver, so a
// size of 0 reads no input at all. After a decoding error, further calls go on reporting damage.
class PpmdIDecoder final : public Decoder {
public:
    explicit PpmdIDecoder(std::uint64_t size) : left_(size) {}

    Result<std::size_t> decode(ByteSource& src, std::span<std::uint8_t> out) override {
        if (failed_)
            return damaged("bad PPMd data");
        if (left_ == 0) {
            finished_ = true;
            return std::size_t{0};
        }
        if (!m_)
            KESRA_TRY(start(src));
        Model& m = *m_;
        // Set on each call, as the caller may pass another source object.
        m.source = &src;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
        std::size_t n = 0;
        for (; n < want; ++n) {
            const int symbol = m.decode_symbol();
            if (m.in_overrun || m.broken || m.read_error || symbol < 0)
                break;
            out[n] = static_cast<std::uint8_t>(symbol);
        }
        m.release_input();
        // A call that breaks off reports the error and not the bytes before it. A read error takes
        // precedence over damage, because the zeros returned after it can make the data look
        // damaged too.
        if (n < want) {
            failed_ = true;
            if (m.read_error)
                return *m.read_error;
            return damaged("bad PPMd data");
        }
        left_ -= n;
        if (left_ == 0)
            finished_ = true;
        return n;
    }

private:
    Status start(ByteSource& src) {
        std::uint8_t head[2];
        std::size_t got = 0;
        // The source may hand out the two bytes in separate pieces.
        while (got < sizeof head) {
            KESRA_TRY_ASSIGN(in, src.peek());
            if (in.empty())
                return damaged("PPMd header cut short");
            const std::size_t k = std::min(in.size(), sizeof head - got);
            std::memcpy(head + got, in.data(), k);
            src.consume(k);
            got += k;
        }
        // From the lowest bit: four bits of order less one, eight of MiB less one, four for the
        // method. The bytes F7 10 give 0x10F7: order 8, 16 MiB and method 1, which cuts the model.
        const unsigned v = head[0] | static_cast<unsigned>(head[1]) << 8;
        const unsigned order = (v & 0xF) + 1;
        // The header counts MiB; the fuzz build counts 4 KiB, so that a model fills and restarts
        // after a few hundred symbols instead of tens of thousands.
        const std::uint32_t memory = (((v >> 4) & 0xFF) + 1u) << fuzz_costs::pick(20, 12);
        const unsigned restore = v >> 12;
        if (order < 2 || restore > kFreeze)
            return damaged("bad PPMd header");
        if (restore == kFreeze) {
            return CoreError::unsupported_archive(ArchiveIssue{
                IssueReason::method, std::nullopt, "unsupported: ZIP PPMd that freezes its model when full", nullptr});
        }
        if (memory > memory_limit()) {
            return CoreError::unsupported_archive(
                ArchiveIssue{IssueReason::memory, std::nullopt, "PPMd needs more memory than allowed", nullptr});
        }
        // Built in a local and moved to `m_` at the very end, so a failed start leaves no
        // half-made model behind. Size, order and method have to be set before `restart`, which
        // reads them.
        auto m = std::make_unique<Model>();
        m->size = memory;
        m->max_order = order;
        m->restore_method = restore;
        // calloc: large models come as untouched zero pages, so memory is used as the model grows.
        m->arena.reset(static_cast<std::uint8_t*>(std::calloc(std::size_t{kAlign} + memory + kUnitSize, 1)));
        if (!m->arena) {
            return CoreError::unsupported_archive(
                ArchiveIssue{IssueReason::memory, std::nullopt, "PPMd needs more memory than allowed", nullptr});
        }
        m->base = m->arena.get();
        // This is the extra unit allocated behind the arena.
        m->node(kAlign + memory)->stamp = 0; // nothing is glued past the end
        m->restart();
        m->dummy_see.shift = kPeriodBits;
        m->dummy_see.summ = 0;
        m->dummy_see.count = 64;
        m->source = &src;
        // The interval starts as wide as 32 bits allow, with `low` at 0, and the first four bytes
        // are the code, highest first. A code of 0xFFFFFFFF would not lie below `range`, so it is
        // refused below.
        m->range = 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i)
            m->code = m->code << 8 | m->next_byte();
        m->release_input();
        if (m->in_overrun || m->read_error || m->code == 0xFFFFFFFF) {
            failed_ = true;
            if (m->read_error)
                return *m->read_error;
            return damaged("bad PPMd data");
        }
        m_ = std::move(m);
        return ok_status();
    }

    // Bytes still to be delivered. Decoding stops when this reaches 0, without reading on for an
    // end mark.
    std::uint64_t left_;
    bool failed_ = false;
    std::unique_ptr<Model> m_;
};

} // namespace

std::unique_ptr<Decoder> make_ppmd_i_decoder(std::uint64_t uncompressed_size) {
    return std::make_unique<PpmdIDecoder>(uncompressed_size);
}

} // namespace kesra::codecs
