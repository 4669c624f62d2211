/*
 * Hands the process arguments to the Linux host and returns its exit code.
 */
#include "linux_host.h"

int main(int argc, char** argv) {
    return dunap::host::runLinuxHost(argc, argv);
}
