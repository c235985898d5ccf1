// The check of a form that must read back as written: a form the writer gave reads back, and the
// value read writes the same form again. Anything else aborts, which the fuzzer reports.
#pragma once

#include <cstdlib>

template <class Form, class Read, class Write> void expect_round_trip(const Form& written, Read read, Write write) {
    auto again = read(written);
    if (!again.ok())
        std::abort();
    auto rewritten = write(*again);
    if (!rewritten.ok() || *rewritten != written)
        std::abort();
}
