// N calls through the conference bridge, per codec, with the null device clocked by hand as fast as possible.
// Each call is one stream whose RTP comes straight back to it (in-process reflector), so every packet passes
// encode, RTP, jitter buffer, decode, resampling to and from 44.1 kHz and the mix; every call hears a tone
// and is heard on the device. The codec's own encode+decode cost for the same audio is measured in the same
// run. Our G.722 codec is timed against spandsp's on the same audio (BM_G722AgainstSpanDsp).
//   calls_per_core        real-time calls one core carries through the media path (target: >= 300, G.711)
//   codec_calls_per_core  the same for the bare codec
//   path_overhead         media path cost / codec cost - 1 (target: <= 0.5)
#include <benchmark/benchmark.h>

#include <time.h>

#include "stack/media/AudioCodecs.h"
#include "stack/media/AudioDevice.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/G722.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/SoundPort.h"
#include "stack/media/ToneGenerator.h"
#include "stack/media/tests/ReferenceG722.h"

using namespace qp::stack::media;

namespace {

// CPU time of this thread: the figures are per core, and other load on the machine must not count.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const char* const kCodecs[] = {"PCMU/8000/1",  "PCMA/8000/1",   "GSM/8000/1",
                               "speex/8000/1", "speex/16000/1", "G722/16000/1"};

CodecManager& manager() {
    static CodecManager mgr;
    static bool once = (registerAudioCodecs(mgr), true);
    (void)once;
    return mgr;
}

// CPU seconds for one second of audio encoded and decoded by the bare codec.
double codecCostPerSecond(const std::string& id) {
    CodecInfo info;
    manager().findCodec(id, &info);
    CodecParam p;
    manager().getDefaultParam(info, &p);
    CodecPtr codec;
    manager().allocCodec(info, &codec);
    codec->open(p);
    const unsigned spf = p.info.clockRate * p.info.frameTimeMs / 1000;
    ToneGenerator tg("t", p.info.clockRate, spf, true);
    tg.play({{440, 0, 1000, 0, 0}});
    std::vector<int16_t> pcm(spf), dec(4096);
    uint8_t bytes[2048];
    const unsigned seconds = 5;
    const unsigned frames = 1000 / p.info.frameTimeMs * seconds;
    const double t0 = cpuSeconds();
    for (unsigned i = 0; i < frames; ++i) {
        tg.getFrame(pcm.data(), spf);
        Frame enc{FrameType::None, bytes, 0, 0};
        codec->encode(Frame{FrameType::Audio, pcm.data(), spf * 2, 0}, sizeof(bytes), &enc);
        Frame out{FrameType::None, dec.data(), 0, 0};
        codec->decode(enc, dec.size() * 2, &out);
    }
    return (cpuSeconds() - t0) / seconds;
}

void BM_CallsThroughBridge(benchmark::State& state) {
    const std::string id = kCodecs[state.range(0)];
    const int calls = int(state.range(1));
    CodecInfo info;
    manager().findCodec(id, &info);

    AudioDeviceRegistry registry;
    auto null = std::make_shared<NullAudioFactory>(true);
    registry.registerFactory(null);
    ConferenceBridge bridge;
    std::unique_ptr<SoundPort> sound;
    SoundPort::createForBridge(registry, kDefaultCaptureDev, kDefaultPlaybackDev, bridge, 0, &sound, true);
    ClockedAudioStream* device = null->streams().at(0);
    ClockedAudioStream* clock = sound->clock();

    auto tone = std::make_shared<ToneGenerator>("tone", 44100, 441, true);
    tone->play({{440, 0, 1000, 0, 0}});
    int toneSlot;
    bridge.addPort(tone, &toneSlot);
    std::vector<std::shared_ptr<MediaStream>> streams;
    for (int i = 0; i < calls; ++i) {
        StreamConfig cfg;
        cfg.codec = info;
        cfg.remoteRtp = MediaAddress{"127.0.0.1", 4000};
        std::shared_ptr<MediaStream> s;
        MediaStream::create(manager(), cfg, MemoryMediaTransport::reflector(), &s);
        s->start();
        int slot;
        bridge.addPort(s, &slot);
        bridge.connect(toneSlot, slot);  // the call sends the tone
        bridge.connect(slot, 0);         // and is heard on the device
        streams.push_back(s);
    }
    int64_t ticks = 0;
    const double t0 = cpuSeconds();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {  // one second of media: the device, then the bridge's clock
            device->pump(1);
            clock->pump(1);
        }
        ticks += 100;
    }
    const double secs = cpuSeconds() - t0;
    const double perCallSec = secs / (double(ticks) / 100.0) / calls;
    const double codecSec = codecCostPerSecond(id);
    state.counters["calls_per_core"] = 1.0 / perCallSec;
    state.counters["codec_calls_per_core"] = 1.0 / codecSec;
    state.counters["path_overhead"] = perCallSec / codecSec - 1.0;
    state.SetLabel(id);
}

// One call's G.722 work (10 ms frames of a tone encoded, their codes decoded) by our codec and by spandsp's:
//   ours_us_per_s / spandsp_us_per_s   CPU microseconds per second of call; ratio  ours / spandsp
constexpr unsigned kG722Seconds = 20;
constexpr size_t kG722Frame = 160;

std::vector<int16_t> wideBandTone() {
    std::vector<int16_t> pcm(16000 * kG722Seconds);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / 16000) +
                         2000 * std::sin(2 * M_PI * 3100 * double(i) / 16000));
    }
    return pcm;
}

template <typename Frame>
double perSecond(const std::vector<int16_t>& pcm, Frame frame) {
    uint8_t codes[kG722Frame / 2];
    int16_t out[kG722Frame];
    const double t0 = cpuSeconds();
    for (size_t at = 0; at + kG722Frame <= pcm.size(); at += kG722Frame) {
        frame(pcm.data() + at, codes, out);
    }
    benchmark::DoNotOptimize(out);
    return (cpuSeconds() - t0) / kG722Seconds;
}

void BM_G722AgainstSpanDsp(benchmark::State& state) {
    const std::vector<int16_t> pcm = wideBandTone();
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        g722::Encoder encoder;
        g722::Decoder decoder;
        ours += perSecond(pcm, [&](const int16_t* in, uint8_t* codes, int16_t* out) {
            encoder.encode(in, kG722Frame, codes);
            decoder.decode(codes, kG722Frame / 2, out);
        });
        g722_encode_state_t* enc = g722_encode_init(nullptr, 64000, 0);
        g722_decode_state_t* dec = g722_decode_init(nullptr, 64000, 0);
        theirs += perSecond(pcm, [&](const int16_t* in, uint8_t* codes, int16_t* out) {
            g722_encode(enc, codes, in, int(kG722Frame));
            g722_decode(dec, out, codes, int(kG722Frame / 2));
        });
        g722_encode_free(enc);
        g722_decode_free(dec);
    }
    state.counters["ours_us_per_s"] = ours / double(state.iterations()) * 1e6;
    state.counters["spandsp_us_per_s"] = theirs / double(state.iterations()) * 1e6;
    state.counters["ratio"] = ours / theirs;
}

void callArgs(benchmark::internal::Benchmark* b) {
    for (int c = 0; c < int(std::size(kCodecs)); ++c) {
        for (int n : {1, 64}) {
            b->Args({c, n});
        }
    }
}

}  // namespace

BENCHMARK(BM_CallsThroughBridge)->Apply(callArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G722AgainstSpanDsp)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
