#include "kit/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace morvane {

namespace {

// "MemAvailable" of /proc/meminfo, in bytes.
std::size_t available() {
    std::FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f) return SIZE_MAX;
    char line[256];
    std::size_t out = SIZE_MAX;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            out = std::size_t(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return out;
}

// Room under RLIMIT_AS: the limit less the address space in use.
std::size_t address_room() {
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    std::size_t used = std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
    return lim.rlim_cur > used ? std::size_t(lim.rlim_cur - used) : 0;
}

}  // namespace

std::size_t memory_headroom() {
    std::size_t a = available(), b = address_room();
    return a < b ? a : b;
}

}  // namespace morvane
