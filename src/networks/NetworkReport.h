// The `--list-networks` report: how the program sees the machine's tunnel interfaces and their owners,
// step by step, then the network list as the rest of the program gets it.
#pragma once

#include "networks/CommandSource.h"

#include <ostream>

namespace Networks {

// Blocking: runs the tools through `source` and ends with one snapshot through the shared gate.
// Writes one line per step to `out`. Call it on the I/O pool, never on the main thread.
void writeNetworkDiagnostics(std::ostream &out, CommandSource &source);

// The report on standard output, with the platform's command source.
void printNetworkDiagnostics();

} // namespace Networks
