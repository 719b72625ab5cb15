// The gateway settings of the test drivers that run the real application: nothing the application does
// reaches the machine's real gateway core or its administrator prompt.
#pragma once

#include "gateway/GatewayModel.h"

#include <string>

// Run folder, status file, log and core script under `dir`; the administrator prompt is a stand-in that
// notes in "<dir>/asked" that it was asked, then declines.
GatewaySettings sandboxedGateway(const std::string &dir);
