// One reading of the machine's networks, through the gate that lets concurrent requests share it.
#pragma once

#include "networks/CommandSource.h"
#include "networks/Commands.h"
#include "networks/NetworkList.h"
#include "networks/SnapshotGate.h"

#include "foundation/Flow.h"

namespace Networks {

// Blocking: one reading through the shared gate with the current command source. Call it on the
// I/O pool, never on the main thread.
NetworkSnapshot snapshot();

// For main-thread flows: `snapshot()` on the I/O pool.
Flow::Pending<NetworkSnapshot> snapshotAsync();

// One reading without the gate. Never throws; always returns a loaded snapshot with what it found.
NetworkSnapshot takeSnapshot(CommandSource &source);

} // namespace Networks
