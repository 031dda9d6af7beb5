// One call's G.722 work (10 ms frames of a tone encoded, their codes decoded) by our codec and by spandsp's
// in the same run.
//   ours_us_per_s / spandsp_us_per_s   CPU microseconds per second of call
//   ratio                              ours / spandsp
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <vector>

#include "stack/media/G722.h"
#include "stack/media/tests/ReferenceG722.h"

using namespace qp::stack::media;

namespace {

// Synthesises one tone signal, then runs it frame by frame through two encoder/decoder pairs. The
// codec pair is passed to perSecond as a callable, so both sides share the same loop, buffers and
// clock. Codec states are made anew in each benchmark iteration, outside the timed part, and carry
// over from frame to frame within it.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

constexpr unsigned kSeconds = 20;
// At 16 kHz, 160 samples are 10 ms; at 64 kbit/s they become 80 code bytes, one for two samples.
constexpr size_t kFrame = 160;

std::vector<int16_t> tone() {
    std::vector<int16_t> pcm(16000 * kSeconds);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // The two amplitudes add up to at most 11000, so the sum fits int16_t without clipping.
        pcm[i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / 16000) +
                         2000 * std::sin(2 * M_PI * 3100 * double(i) / 16000));
    }
    return pcm;
}

template <typename Frame>
double perSecond(const std::vector<int16_t>& pcm, Frame frame) {
    uint8_t codes[kFrame / 2];
    int16_t out[kFrame];
    const double t0 = cpuSeconds();
    // Only whole frames are passed on; 320000 samples give exactly 2000.
    for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
        frame(pcm.data() + at, codes, out);
    }
    // Keeps the compiler from dropping work whose output is not read.
    benchmark::DoNotOptimize(out);
    return (cpuSeconds() - t0) / kSeconds;
}

void BM_G722AgainstSpanDsp(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone();
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        g722::Encoder encoder;
        g722::Decoder decoder;
        ours += perSecond(pcm, [&](const int16_t* in, uint8_t* codes, int16_t* out) {
            encoder.encode(in, kFrame, codes);
            decoder.decode(codes, kFrame / 2, out);
        });
        g722_encode_state_t* enc = g722_encode_init(nullptr, 64000, 0);
        g722_decode_state_t* dec = g722_decode_init(nullptr, 64000, 0);
        theirs += perSecond(pcm, [&](const int16_t* in, uint8_t* codes, int16_t* out) {
            g722_encode(enc, codes, in, int(kFrame));
            g722_decode(dec, out, codes, int(kFrame / 2));
        });
        g722_encode_free(enc);
        g722_decode_free(dec);
    }
    // Mean over the iterations, in microseconds: a sum of 0.01 over 5 iterations gives 2000.
    state.counters["ours_us_per_s"] = ours / double(state.iterations()) * 1e6;
    state.counters["spandsp_us_per_s"] = theirs / double(state.iterations()) * 1e6;
    state.counters["ratio"] = ours / theirs;
}

}  // namespace

BENCHMARK(BM_G722AgainstSpanDsp)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
