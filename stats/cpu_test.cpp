/*
 * Tests the smoothing arithmetic and that the CPU figure stays zero while a task samples every
 * millisecond. It also tests the usage record's format and the memory figures read while an 8 MiB
 * block is held.
 */
#include "stats/cpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace ardvel::stats {
namespace {

TEST(Cpu, SmoothingKeepsTheIntegerPart) {
    EXPECT_EQ(NextCpuUsage(0, 0), 0);
    EXPECT_EQ(NextCpuUsage(1000, 0), 950);
    EXPECT_EQ(NextCpuUsage(10, 0), 9);  // 9.5 truncates
    EXPECT_EQ(NextCpuUsage(0, 1000), 50);
}

TEST(Cpu, UsageStaysZeroWhileSampling) {
    UsageTask task(std::chrono::milliseconds(1), std::chrono::hours(1));
    EXPECT_EQ(CpuUsage(), 0);
}

TEST(Usage, RecordFormat) {
    MemoryFigures m{1048576 * 1.24, 1048576 * 3.0, 1048576 * 10.06};
    EXPECT_EQ(FormatUsage(0, m), "CPU: 0m, MEMORY: Alloc=1.2Mi, TotalAlloc=3.0Mi, Sys=10.1Mi, NumGC=0");
}

TEST(Usage, MemoryFiguresAreReadAndPeakNeverBelowAlloc) {
    // Filling the block with ones touches its pages, so resident bytes exceed 8 MiB.
    std::vector<char> block(8 << 20, 1);
    auto m = ReadMemory();
    EXPECT_GE(m.TotalAlloc, m.Alloc);
    EXPECT_GT(m.Sys, 8 << 20);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator does not report to mallinfo2.
    EXPECT_GE(m.Alloc, 8 << 20);
#endif
}

}  // namespace
}  // namespace ardvel::stats
