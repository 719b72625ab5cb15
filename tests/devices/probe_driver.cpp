// Runs one public-address probe and prints its outcome ("address(…)", "reachable", …).
// Arguments: BUNDLE SSH_CLIENT IDENTITY USER HOST.
#include "devices/PublicIP.h"
#include "foundation/SSHExec.h"
#include "platform/Bundle.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fputs("usage: probe_driver BUNDLE SSH_CLIENT IDENTITY USER HOST\n", stderr);
        return 2;
    }
    Bundle::setMainBundlePathForTesting(argv[1]);
    SSHExec::setSettings({.binary = argv[2], .identity = argv[3]});
    std::puts(PublicIP::describe(PublicIP::fetch(argv[4], argv[5])).c_str());
    return 0;
}
