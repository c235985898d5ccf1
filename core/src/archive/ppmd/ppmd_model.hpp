// What PPMd's variants H (7z) and I (ZIP) share: Shkarin's context model over one arena of 12-byte
// units, its states and their successors, the tables that turn unit counts into free-list indexes,
// the secondary escape estimation and the sub-allocator's hand-out of units. Each variant keeps what
// differs: its context layout, its free blocks and their gluing, its range coder, and the constants
// of its model update.
//
// Contexts, states and free nodes overlap in the arena, so what includes this is built without
// type-based aliasing.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

namespace kesra::ppmd {

inline constexpr std::uint32_t kUnitSize = 12;
inline constexpr unsigned kMaxFreq = 124;
inline constexpr unsigned kIntBits = 7;
inline constexpr unsigned kPeriodBits = 7;
inline constexpr unsigned kNumIndexes = 38; // 4 sizes in steps of 1 unit, 4 of 2, 4 of 3, 26 of 4
inline constexpr std::uint32_t kTop = 1u << 24;

inline constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
inline constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Free-list index by unit count and back, and the binary contexts' column by the suffix's size.
struct UnitTables {
    std::uint8_t indx2units[kNumIndexes]{};
    std::uint8_t units2indx[128]{};
    std::uint8_t ns2bsindx[256]{};

    constexpr UnitTables() {
        unsigned k = 0;
        for (unsigned i = 0; i < kNumIndexes; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            do {
                units2indx[k++] = static_cast<std::uint8_t>(i);
            } while (--step != 0);
            indx2units[i] = static_cast<std::uint8_t>(k);
        }
        ns2bsindx[0] = 0;
        ns2bsindx[1] = 2;
        for (unsigned i = 2; i < 11; ++i)
            ns2bsindx[i] = 4;
        for (unsigned i = 11; i < 256; ++i)
            ns2bsindx[i] = 6;
    }
};

inline constexpr UnitTables kUnitTables;

inline unsigned i2u(unsigned indx) {
    return kUnitTables.indx2units[indx];
}
inline unsigned u2i(unsigned nu) {
    return kUnitTables.units2indx[nu - 1];
}
inline std::uint32_t u2b(unsigned nu) {
    return nu * kUnitSize;
}

// A symbol of a context, its frequency and the context it leads to, as an arena offset split in
// two halves (a state is 6 bytes, two to a unit).
struct State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successor_low;
    std::uint16_t successor_high;
};
static_assert(sizeof(State) == 6);

inline std::uint32_t successor(const State* s) {
    return static_cast<std::uint32_t>(s->successor_low) | static_cast<std::uint32_t>(s->successor_high) << 16;
}

inline void set_successor(State* s, std::uint32_t v) {
    s->successor_low = static_cast<std::uint16_t>(v);
    s->successor_high = static_cast<std::uint16_t>(v >> 16);
}

// Secondary escape estimation: an adaptive escape frequency per kind of masked context.
struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;

    std::uint32_t mean() {
        const unsigned r = summ >> shift;
        summ = static_cast<std::uint16_t>(summ - r);
        return r + (r == 0);
    }
    void update() {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<std::uint16_t>(summ << 1);
            count = static_cast<std::uint8_t>(3u << shift++);
        }
    }
};

/*
** The arena and the sub-allocator's hand-out of units, as both variants' encoders do it. The text
** grows from the bottom; units come from lo_unit upwards (state lists) and hi_unit downwards
** (contexts), then from the free lists, then from the top of the text. `Model` files and takes free
** blocks (insert_node, remove_node) and glues them (glue_free_blocks) in its own variant's way;
** `Context` is its variant's context, one unit.
*/
template <class Model, class Context> struct Arena {
    std::uint8_t* base = nullptr;
    std::uint32_t text = 0;
    std::uint32_t units_start = 0;
    std::uint32_t lo_unit = 0;
    std::uint32_t hi_unit = 0;
    std::uint32_t glue_count = 0;
    std::uint32_t free_list[kNumIndexes]{};

    // Offsets and pointers into the arena.
    std::uint32_t ref(const void* p) const {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base);
    }
    void* at(std::uint32_t r) const { return base + r; }
    Context* ctx(std::uint32_t r) const { return static_cast<Context*>(at(r)); }
    State* stats(const Context* c) const { return static_cast<State*>(at(c->stats)); }

    // Files the free block of `nu` units at `p`: in pieces of 128 units, then the rest in one or
    // two blocks of sizes the free lists hold.
    void file_free_block(void* p, unsigned nu) {
        auto* b = static_cast<std::uint8_t*>(p);
        for (; nu > 128; nu -= 128, b += u2b(128))
            model().insert_node(b, kNumIndexes - 1);
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            const unsigned k = i2u(--i);
            model().insert_node(b + u2b(k), nu - k - 1);
        }
        model().insert_node(b, i);
    }

    // Empties the arena for a model that starts over: the text from `start` on, the units in the
    // top seven eighths of its `size` bytes.
    void reset_units(std::uint32_t start, std::uint32_t size) {
        std::memset(free_list, 0, sizeof free_list);
        text = start;
        hi_unit = text + size;
        lo_unit = units_start = hi_unit - size / 8 / kUnitSize * 7 * kUnitSize;
        glue_count = 0;
    }

    // The 256 states of the order-0 context, from the bottom of the units: every symbol once, with
    // no successor yet.
    State* order0_states() {
        auto* states = static_cast<State*>(at(lo_unit));
        lo_unit += u2b(256 / 2);
        for (unsigned i = 0; i < 256; ++i) {
            State* s = &states[i];
            s->symbol = static_cast<std::uint8_t>(i);
            s->freq = 1;
            set_successor(s, 0);
        }
        return states;
    }

    // Keeps the first i2u(new_indx) units of the block at `p` and files the rest.
    void split_block(void* p, unsigned old_indx, unsigned new_indx) {
        file_free_block(static_cast<std::uint8_t*>(p) + u2b(i2u(new_indx)), i2u(old_indx) - i2u(new_indx));
    }

    void* alloc_units_rare(unsigned indx) {
        if (glue_count == 0) {
            model().glue_free_blocks();
            if (free_list[indx] != 0)
                return model().remove_node(indx);
        }
        unsigned i = indx;
        do {
            if (++i == kNumIndexes) {
                const std::uint32_t bytes = u2b(i2u(indx));
                --glue_count;
                if (units_start - text > bytes) {
                    units_start -= bytes;
                    return at(units_start);
                }
                return nullptr;
            }
        } while (free_list[i] == 0);
        void* p = model().remove_node(i);
        split_block(p, i, indx);
        return p;
    }

    void* alloc_units(unsigned indx) {
        if (free_list[indx] != 0)
            return model().remove_node(indx);
        const std::uint32_t bytes = u2b(i2u(indx));
        if (bytes <= hi_unit - lo_unit) {
            void* p = at(lo_unit);
            lo_unit += bytes;
            return p;
        }
        return alloc_units_rare(indx);
    }

    // A context's unit: from the top of the units while they last, then a free one, then from the
    // top of the text.
    Context* alloc_context() {
        if (hi_unit != lo_unit) {
            hi_unit -= kUnitSize;
            return ctx(hi_unit);
        }
        if (free_list[0] != 0)
            return static_cast<Context*>(model().remove_node(0));
        return static_cast<Context*>(alloc_units_rare(0));
    }

    void* shrink_units(void* old, unsigned old_nu, unsigned new_nu) {
        const unsigned i0 = u2i(old_nu);
        const unsigned i1 = u2i(new_nu);
        if (i0 == i1)
            return old;
        if (free_list[i1] != 0) {
            void* p = model().remove_node(i1);
            std::memmove(p, old, u2b(new_nu));
            model().insert_node(old, i0);
            return p;
        }
        split_block(old, i0, i1);
        return old;
    }

private:
    Model& model() { return static_cast<Model&>(*this); }
};

// The start of a rescale: the found state moves to the front of the list of `count` states, and
// every frequency is halved (rounded up by `adder`, 1 below the top order), the list kept sorted.
// Returns the last state; `esc_freq` is what the escapes keep of `summ_freq`, `sum_freq` the new
// sum of the states' frequencies.
inline State* halve_sorted(State* stats0, State* found, unsigned count, unsigned summ_freq, unsigned adder,
                           unsigned& esc_freq, unsigned& sum_freq) {
    State* s = found;
    {
        const State tmp = *s;
        for (; s != stats0; --s)
            s[0] = s[-1];
        *s = tmp;
    }
    esc_freq = summ_freq - s->freq;
    s->freq = static_cast<std::uint8_t>(s->freq + 4);
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    sum_freq = s->freq;
    for (unsigned i = count - 1; i != 0; --i) {
        esc_freq -= (++s)->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
        sum_freq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            const State tmp = *s1;
            do {
                s1[0] = s1[-1];
            } while (--s1 != stats0 && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    }
    return s;
}

// The helpers of the decoders' inner loop from here on are as fast as the code they fold only when
// they are part of it (measured: a call each costs the 7z decoder 3% more instructions), so they are
// always inlined.

// A symbol found past the first of its context: its frequency up, and one place up the list when
// it passes the state before it.
template <class Model> [[gnu::always_inline]] inline void update1(Model& m) {
    State* s = m.found_state;
    s->freq = static_cast<std::uint8_t>(s->freq + 4);
    m.min_context->summ_freq = static_cast<std::uint16_t>(m.min_context->summ_freq + 4);
    if (s[0].freq > s[-1].freq) {
        std::swap(s[0], s[-1]);
        m.found_state = --s;
        if (s->freq > kMaxFreq)
            m.rescale();
    }
    m.next_context();
}

// The binary context's estimate `prob` when its one symbol comes, from the adaptive `mean` taken
// before the coder's step: its byte.
template <class Model>
[[gnu::always_inline]] inline int binary_hit(Model& m, std::uint16_t& prob, unsigned mean, State* s) {
    prob = static_cast<std::uint16_t>(prob + (1u << kIntBits) - mean);
    m.found_state = s;
    const std::uint8_t symbol = s->symbol;
    m.update_bin();
    return symbol;
}

// The same when the symbol escapes it: its one state is masked.
template <class Model>
[[gnu::always_inline]] inline void binary_escape(Model& m, std::uint16_t& prob, unsigned mean, const State* s,
                                                 std::uint8_t* mask) {
    prob = static_cast<std::uint16_t>(prob - mean);
    m.init_esc = kExpEscape[prob >> 10];
    std::memset(mask, 0xFF, 256);
    mask[s->symbol] = 0;
    m.prev_success = 0;
}

// After an escape from a context whose `num_masked` symbols are masked now: down the suffixes to
// the first with more symbols. False past the root: the end mark.
template <class Model> [[gnu::always_inline]] inline bool escape_to_suffix(Model& m, unsigned num_masked) {
    do {
        ++m.order_fall;
        if (m.min_context->suffix == 0)
            return false;
        m.min_context = m.ctx(m.min_context->suffix);
    } while (m.min_context->num_stats == num_masked);
    return true;
}

// What decode_in_context() and decode_unmasked() answer when the symbol escapes the context.
inline constexpr int kEscapedAgain = -3;

// The state of `symbol` in context `c` of several states (the suffix of the context it was found
// in) gains: two up, and one place up the list when it passes the state before it. None when the
// context lacks it (the model is broken then).
template <class Model, class Context>
[[gnu::always_inline]] inline State* raise_in_suffix(Model& m, Context* c, std::uint8_t symbol) {
    State* s = m.stats(c);
    if (s->symbol != symbol) {
        s = m.find(c, symbol);
        if (s == nullptr)
            return nullptr;
        if (s[0].freq >= s[-1].freq) {
            std::swap(s[0], s[-1]);
            --s;
        }
    }
    if (s->freq < kMaxFreq - 9) {
        s->freq = static_cast<std::uint8_t>(s->freq + 2);
        c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 2);
    }
    return s;
}

// The symbol in the current context, of `count` states (two or more): its byte; kEscapedAgain
// when it is none of them (they are masked then); -2 for data no encoder writes.
template <class Model>
[[gnu::always_inline]] inline int decode_in_context(Model& m, unsigned count, std::uint8_t* mask) {
    State* s = m.stats(m.min_context);
    const std::uint32_t summ = m.min_context->summ_freq;
    const std::uint32_t target = m.threshold(summ);
    if (m.broken)
        return -2;
    std::uint32_t hi = s->freq;
    if (target < hi) {
        m.take(0, s->freq);
        m.found_state = s;
        const std::uint8_t symbol = s->symbol;
        m.update1_first();
        return symbol;
    }
    m.prev_success = 0;
    for (unsigned i = count - 1; i != 0; --i) {
        hi += (++s)->freq;
        if (hi > target) {
            m.take(hi - s->freq, s->freq);
            m.found_state = s;
            const std::uint8_t symbol = s->symbol;
            update1(m);
            return symbol;
        }
    }
    if (target >= summ)
        return -2;
    m.take(hi, summ - hi);
    std::memset(mask, 0xFF, 256);
    for (State* t = m.stats(m.min_context); t <= s; ++t)
        mask[t->symbol] = 0;
    return kEscapedAgain;
}

// The symbol among the `n` states `ps` an escape left unmasked, their frequencies adding up to
// `hi`, against the escape estimated for the context entered with `num_masked` symbols masked. Its
// byte; kEscapedAgain when it escapes again (those states are masked then); -2 for data no encoder
// writes.
template <class Model>
[[gnu::always_inline]] inline int decode_unmasked(Model& m, State* const* ps, unsigned n, std::uint32_t hi,
                                                  unsigned num_masked, std::uint8_t* mask) {
    std::uint32_t freq_sum = 0;
    See* see_ctx = m.make_esc_freq(num_masked, freq_sum);
    freq_sum += hi;
    const std::uint32_t count = m.threshold(freq_sum);
    if (m.broken)
        return -2;
    if (count < hi) {
        State* const* pps = ps;
        std::uint32_t h = 0;
        while ((h += (*pps)->freq) <= count)
            ++pps;
        State* s = *pps;
        m.take(h - s->freq, s->freq);
        see_ctx->update();
        m.found_state = s;
        const std::uint8_t symbol = s->symbol;
        m.update2();
        return symbol;
    }
    if (count >= freq_sum)
        return -2;
    m.take(hi, freq_sum - hi);
    see_ctx->summ = static_cast<std::uint16_t>(see_ctx->summ + freq_sum);
    for (unsigned k = 0; k < n; ++k)
        mask[ps[k]->symbol] = 0;
    return kEscapedAgain;
}

// Where the model stands between two symbols, the same in both variants.
template <class Context> struct ModelState {
    Context* min_context = nullptr;
    Context* max_context = nullptr;
    State* found_state = nullptr;
    unsigned order_fall = 0;
    unsigned init_esc = 0;
    unsigned prev_success = 0;
    std::int32_t run_length = 0;
    std::int32_t init_rl = 0;
    // The model met a shape no encoder builds: the data is damaged.
    bool broken = false;
    See dummy_see{};
};

// The range decoder's step both coders share: the count of the next symbol among `total`, with
// `range` scaled to one unit of it. Zero and `broken` set when the range runs out, which no
// encoder's data makes happen.
inline std::uint32_t range_threshold(std::uint32_t& range, std::uint32_t code, std::uint32_t total, bool& broken) {
    range = total == 0 ? 0 : range / total;
    if (range == 0) {
        broken = true;
        return 0;
    }
    return code / range;
}

} // namespace kesra::ppmd
