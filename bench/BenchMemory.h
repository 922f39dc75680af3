#pragma once
// Resident memory of the bench process, for the download benches' peak-growth figures.

#include <fstream>
#include <string>

namespace KivoBench {

inline long long statusField(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = field;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

// Resident memory now, and its high-water mark, in bytes.
inline long long residentBytes() { return statusField("VmRSS:"); }
inline long long peakResidentBytes() { return statusField("VmHWM:"); }
// Starts a new high-water mark at the current resident size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace KivoBench
