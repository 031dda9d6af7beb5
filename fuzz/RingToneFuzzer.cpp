// A ring tone the user picks as a WAV file, as the tone player reads it (PulseTonePlayer::fromFile): RIFF
// chunks, the first format chunk, the samples. The input is a recipe (Script.h's expand) of a file of up to
// 4 MiB, written to a private folder and read from there; nothing is played.
//
// A file taken is 16-bit PCM of one or two channels at 8 to 192 kHz, in whole frames, and holds no more
// samples than the file has bytes for.
#include <QTemporaryDir>

#include "app/platform/PulseTonePlayer.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

namespace {

constexpr size_t kLargestFile = size_t(4) << 20;

QTemporaryDir* g_dir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    g_dir = new QTemporaryDir;
    return g_dir->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script recipe(data, size);
    const std::string file = fuzz::expand(recipe, kLargestFile);
    const QString path = g_dir->filePath(QStringLiteral("tone.wav"));
    fuzz::writeFile(path, file);
    const auto player = PulseTonePlayer::fromFile(path, QString());
    if (!player) {
        return 0;
    }
    if (player->channels() < 1 || player->channels() > 2 || player->sampleRate() < 8000 ||
        player->sampleRate() > 192000) {
        fuzz::fail("%d channels at %d Hz taken", player->channels(), player->sampleRate());
    }
    if (player->frames() * size_t(player->channels()) != player->samples() ||
        player->samples() * 2 > file.size()) {
        fuzz::fail("%zu samples in %d channels from %zu bytes", player->samples(), player->channels(),
                   file.size());
    }
    return 0;
}
