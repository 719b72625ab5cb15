// Checks of the network inspection against recorded tool outputs and hand-made readings.
#pragma once

namespace Networks {

// Runs every case on the calling thread, one line per case on standard error
// ("self-test-networks: ok <case>" or "self-test-networks: FAIL <case>"); returns the number of failures.
int runSelfTests();

} // namespace Networks
