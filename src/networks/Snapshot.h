// One reading of the machine's networks, through the gate that lets concurrent requests share it.
#pragma once

#include "networks/CommandSource.h"
#include "networks/Commands.h"
#include "networks/NetworkList.h"
#include "networks/SnapshotGate.h"

namespace Networks {

// Blocking: one reading through the shared gate with the current command source. Call it on the
// I/O pool, never on the main thread.
NetworkSnapshot snapshot();

// One reading without the gate. Never throws; always returns a loaded snapshot with what it found.
NetworkSnapshot takeSnapshot(CommandSource &source);

} // namespace Networks
