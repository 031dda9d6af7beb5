// G.722 codes as the network brings them, and audio, through our codec and spandsp's (which conforms to the
// standard's test sequences), split into frames of a size the first byte picks: the same audio from the same
// codes, except where our sum saturates at full scale and its wraps round, and the same codes from the same
// audio.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "stack/media/G722.h"
#include "stack/media/tests/ReferenceG722.h"

using namespace qp::stack::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t chunk = 1 + fuzz::takeByte(data, size) % 200;  // pairs of samples per call

    std::vector<int16_t> ours(2 * size);
    g722::Decoder decoder;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        if (decoder.decode(data + at, n, ours.data() + 2 * at) != 2 * n) {
            fuzz::fail("decoding %zu bytes gave another number of samples", n);
        }
    }
    const std::vector<int16_t> reference = testutil::referenceDecode(data, size);
    if (reference.size() != ours.size()) {
        fuzz::fail("the reference decoded %zu samples from %zu bytes", reference.size(), size);
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (!testutil::sameSample(ours[i], reference[i])) {
            fuzz::fail("sample %zu decodes to %d, the reference's to %d", i, ours[i], reference[i]);
        }
    }

    std::vector<int16_t> pcm(size / 2);
    if (!pcm.empty()) {
        std::memcpy(pcm.data(), data, pcm.size() * sizeof(int16_t));
    }
    std::vector<uint8_t> codes(pcm.size() / 2);
    g722::Encoder encoder;
    for (size_t pair = 0; pair < codes.size(); pair += chunk) {
        const size_t n = std::min(chunk, codes.size() - pair);
        encoder.encode(pcm.data() + 2 * pair, 2 * n, codes.data() + pair);
    }
    if (testutil::referenceEncode(pcm.data(), 2 * codes.size()) != codes) {
        fuzz::fail("%zu samples encode to other codes than the reference's", 2 * codes.size());
    }
    return 0;
}
