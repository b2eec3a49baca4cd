// In-process figures for the foundation library, beside standard-library
// peers where there is one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/foundation/sample_data.h"
#include "foundation/XCodecLZW.h"
#include "foundation/ZRByteBuffer.h"
#include "foundation/ZRNoiseGenerator.h"
#include "foundation/ZRSortedCollection.h"
#include "foundation/ZRString.h"

namespace {

constexpr size_t kMiB = 1 << 20;

// Both samples are built on the first call, whichever one is asked for, and are then shared. The
// benchmarks call this before their timed loop, so the building is not timed, and they work on a
// copy.
const std::vector<unsigned char>& sample(bool text)
{
    static const std::vector<unsigned char> english = englishLikeText(kMiB);
    static const std::vector<unsigned char> random = randomBytes(kMiB);
    return text ? english : random;
}

void lzwEncode(benchmark::State& state)
{
    std::vector<unsigned char> data = sample(state.range(0) != 0);
    XCodecLZW codec;
    ZRByteBuffer input(data.data(), data.size());
    ZRByteBuffer output;
    // Input, codec and output are set up once and reused, so only the coding itself is timed.
    for (auto _ : state) {
        codec.encode(input, output);
        benchmark::DoNotOptimize(output.getBuffer());
    }
    // Counts bytes before coding, not the packed ones: 10 passes over 1 MiB make 10485760 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    // Packed size over plain size, so less than 1 means the data shrank: 524288 packed bytes from
    // 1048576 would give 0.5.
    state.counters["ratio"] = static_cast<double>(output.getWritePosition()) / static_cast<double>(data.size());
}
// Argument 1 picks the text and 0 the random bytes, which gives two rows in the table.
BENCHMARK(lzwEncode)->Arg(1)->Arg(0)->ArgName("text")->Unit(benchmark::kMillisecond);

void lzwDecode(benchmark::State& state)
{
    std::vector<unsigned char> data = sample(state.range(0) != 0);
    XCodecLZW codec;
    ZRByteBuffer input(data.data(), data.size());
    ZRByteBuffer packed;
    // Packed once ahead of the loop, so that the encoder's time stays out of the decoder's figure.
    codec.encode(input, packed);
    // Takes the packed bytes only up to the write position, so the decoder's input ends where the
    // encoder stopped writing.
    ZRByteBuffer exact(packed.getBuffer(), packed.getWritePosition());
    ZRByteBuffer output;
    for (auto _ : state) {
        codec.decode(exact, output);
        benchmark::DoNotOptimize(output.getBuffer());
    }
    // Throughput of decoded bytes, as for the encoder.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(lzwDecode)->Arg(1)->Arg(0)->ArgName("text")->Unit(benchmark::kMillisecond);

void uuEncode(benchmark::State& state)
{
    std::vector<unsigned char> data = sample(false);
    ZRByteBuffer input(data.data(), data.size());
    ZRByteBuffer output;
    for (auto _ : state) {
        output.uuEncode(input);
        benchmark::DoNotOptimize(output.getBuffer());
    }
    // Throughput of the raw input bytes, which keeps the figure comparable with the decoder's
    // below.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(uuEncode)->Unit(benchmark::kMillisecond);

void uuDecode(benchmark::State& state)
{
    std::vector<unsigned char> data = sample(false);
    ZRByteBuffer input(data.data(), data.size());
    ZRByteBuffer text;
    text.uuEncode(input);
    // Cut at the write position, as in the LZW decoder's benchmark.
    ZRByteBuffer exact(text.getBuffer(), text.getWritePosition());
    ZRByteBuffer output;
    for (auto _ : state) {
        output.uuDecode(exact);
        benchmark::DoNotOptimize(output.getBuffer());
    }
    // Throughput of decoded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(uuDecode)->Unit(benchmark::kMillisecond);

// Odd values never come (the accumulator keeps the seed's parity), so this
// runs all 2^24 - 1 steps.
void noiseCountUntilNeverReached(benchmark::State& state)
{
    ZRNoiseGenerator generator;
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.getCountUntil(1));
}
BENCHMARK(noiseCountUntilNeverReached)->Unit(benchmark::kMillisecond);

// Starts from an empty string on each pass, so growing it to a million characters and freeing it
// are both part of the time.
void appendCharsZRString(benchmark::State& state)
{
    for (auto _ : state) {
        ZRString s;
        for (int i = 0; i < 1000000; ++i)
            s += static_cast<char>('a' + i % 26);
        benchmark::DoNotOptimize(static_cast<const char*>(s));
    }
}
BENCHMARK(appendCharsZRString)->Unit(benchmark::kMillisecond);

// Same characters in the same order, with no reserve() call, so the string's own growth is timed
// here too.
void appendCharsStdString(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 1000000; ++i)
            s += static_cast<char>('a' + i % 26);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(appendCharsStdString)->Unit(benchmark::kMillisecond);

// The fixed seed gives both sorting benchmarks the same keys in the same order.
std::vector<std::string> sortKeys()
{
    std::vector<std::string> keys;
    unsigned x = 12345;
    char buf[16];
    for (int i = 0; i < 100000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined. This multiplier and odd
        // increment run through all 2^32 values before one repeats, so the 100000 keys are
        // distinct.
        x = x * 1103515245u + 12345u;
        // Zero padding keeps the keys at 9 characters, which fit buf with their terminator, and
        // makes text order match numeric order. The first x is 3554416254, giving "kd3dc167e".
        std::snprintf(buf, sizeof buf, "k%08x", x);
        keys.emplace_back(buf);
    }
    return keys;
}

void sortedAddZRSortedCollection(benchmark::State& state)
{
    const std::vector<std::string> keys = sortKeys();
    for (auto _ : state) {
        ZRSortedCollection c;
        // Allocates one string per key inside the timed loop, as the peer below does.
        for (const auto& k : keys)
            c.add(new ZRString(k.c_str()));
        benchmark::DoNotOptimize(c.count());
    }
}
BENCHMARK(sortedAddZRSortedCollection)->Unit(benchmark::kMillisecond);

// The peer holds pointers as the collection does, so both move the same
// slots on every insertion.
void sortedAddStdVector(benchmark::State& state)
{
    const std::vector<std::string> keys = sortKeys();
    for (auto _ : state) {
        std::vector<std::string*> v;
        for (const auto& k : keys) {
            // Finds the first element greater than k by binary search, so v stays sorted and an
            // equal key would go after those present. With b and d held, c lands on d and is
            // inserted before it.
            auto at = std::upper_bound(v.begin(), v.end(), k,
                                       [](const std::string& key, const std::string* p) { return key < *p; });
            v.insert(at, new std::string(k));
        }
        benchmark::DoNotOptimize(v.size());
        // The vector holds bare pointers and would not free the strings itself. This happens
        // inside the loop, so it counts towards the time.
        for (std::string* p : v)
            delete p;
    }
}
BENCHMARK(sortedAddStdVector)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
