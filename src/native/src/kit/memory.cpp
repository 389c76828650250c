#include "kit/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace morvane {

std::size_t memory_headroom() {
    double available = 0;
    if (std::FILE *f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                available = double(kb) * 1024.0;
                break;
            }
        }
        std::fclose(f);
    }
    if (available <= 0) {
        long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0) available = double(pages) * double(size);
    }
    double headroom = available / 2;
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && double(lim.rlim_cur) / 2 < headroom)
        headroom = double(lim.rlim_cur) / 2;
    if (headroom <= 0) headroom = double(std::size_t(1) << 30);
    return std::size_t(headroom);
}

bool memory_fits(double bytes) { return bytes >= 0 && bytes <= double(memory_headroom()); }

}  // namespace morvane
