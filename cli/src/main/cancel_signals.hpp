// Ctrl-C, SIGTERM and SIGHUP during a job: while a CancelOnSignals lives, each of them only raises
// the job's cancel flag, so the job removes its temporary file and settles its record before the
// program ends with CANCELLED. Outside such a scope the signals keep their usual effect.
#pragma once

#include "kesra/job_reporter.hpp"

namespace kesra::cli {

class CancelOnSignals {
public:
    // Lowers the flag and installs the handlers; a repeated signal only raises the flag again.
    CancelOnSignals();
    // Puts the earlier handlers back.
    ~CancelOnSignals();
    CancelOnSignals(const CancelOnSignals&) = delete;
    CancelOnSignals& operator=(const CancelOnSignals&) = delete;

    const CancelFlag& flag() const;
    bool raised() const;
};

} // namespace kesra::cli
