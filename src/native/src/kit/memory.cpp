#include "kit/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace morvane {

namespace {

// The address space the process has mapped, in bytes (0 when unknown).
double address_space_used() {
    double used = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages;
        long size = sysconf(_SC_PAGESIZE);
        if (std::fscanf(f, "%llu", &pages) == 1 && size > 0) used = double(pages) * double(size);
        std::fclose(f);
    }
    return used;
}

}  // namespace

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
    // Nothing known: a gigabyte of headroom.
    double headroom = available > 0 ? available / 2 : double(std::size_t(1) << 30);
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        // The limit counts the address space the process has already
        // mapped: only the rest is left.
        double left = double(lim.rlim_cur) - address_space_used();
        if (left / 2 < headroom) headroom = left > 0 ? left / 2 : 0;
    }
    return std::size_t(headroom);
}

bool memory_fits(double bytes) {
    // Small requests are taken as fitting without asking the system, which
    // costs a read of /proc: they are made on every call of a prover.
    if (bytes >= 0 && bytes <= double(kSmallRequest)) return true;
    return bytes >= 0 && bytes <= double(memory_headroom());
}

}  // namespace morvane
