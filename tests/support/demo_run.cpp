// The demo run of scripts/run: the local fronts, tickprobe and orderprobe on a
// pseudo-terminal, their summary lines and the fronts' tally.
//   demo_run [scratch folder]
// The programs are taken from the folder of this one; the scratch folder
// (default: demo-run beside that folder) is wiped at the start and kept.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "demo_driver.h"

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    dir = dir.substr(0, dir.rfind('/'));
    korva_demo::paths p;
    p.tickprobe = dir + "/tickprobe";
    p.orderprobe = dir + "/orderprobe";
    p.front = dir + "/demo_front";
    p.examples = dir.substr(0, dir.rfind('/')) + "/examples";
    p.scratch = argc > 1 ? argv[1] : dir.substr(0, dir.rfind('/')) + "/demo-run";
    return korva_demo::run(p, stdout).rc;
}
