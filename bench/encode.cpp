// Encodes a 64 MiB byte-range answer to JSON text the way the bridge does,
// and the naive way (a JSON array node per byte, then dumped), and prints
// "ours_seconds naive_seconds ours_peak_kib naive_peak_kib" as medians of the
// runs. The peaks are the growth of the process's peak RSS during each kind
// of run, so the cheap one is measured first.
#include "bridge/json_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

long peak_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template<typename Run>
double median_seconds(int runs, Run run)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        auto const start = std::chrono::steady_clock::now();
        run();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}

int main(int argc, char** argv)
{
    int const runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
    // 0 naive runs leaves the slow peer out (its figures print as 0).
    int const naive_runs = std::max(0, argc > 2 ? std::atoi(argv[2]) : 3);
    std::vector<std::uint8_t> bytes(64u << 20);
    std::mt19937 random(1);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());

    std::size_t sink = 0;
    auto const before_ours = peak_kib();
    auto const ours = median_seconds(runs, [&] { sink += zorv::bridge::json_byte_array_text(bytes).size(); });
    auto const ours_peak = peak_kib() - before_ours;

    auto const before_naive = peak_kib();
    auto const naive = naive_runs == 0 ? 0.0 : median_seconds(naive_runs, [&] {
        zorv::bridge::Json array = zorv::bridge::Json::array();
        for (auto const byte : bytes)
            array.push_back(byte);
        sink += array.dump().size();
    });
    auto const naive_peak = peak_kib() - before_naive;

    std::printf("%.6f %.6f %ld %ld %zu\n", ours, naive, ours_peak, naive_peak, sink);
    return 0;
}
