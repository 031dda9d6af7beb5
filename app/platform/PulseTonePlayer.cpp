#include "app/platform/PulseTonePlayer.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/MainLoop.h"
#include "app/core/TranslationManager.h"
#include "stack/media/PulseLibrary.h"

using qp::stack::media::PulseLibrary;

namespace {

uint32_t le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

uint16_t le16(const char* p) {
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}

}  // namespace

std::unique_ptr<PulseTonePlayer> PulseTonePlayer::fromFile(const QString& path, const QString& deviceUid) {
    const caps::ReadResult file = caps::readFile(path, caps::kToneFile);
    if (!file.ok()) {
        corelog::write(
            QStringLiteral("SND: sound not read [%1]: %2").arg(QFileInfo(path).fileName(), file.error));
        return nullptr;
    }
    const QByteArray& data = file.data;
    const char* p = data.constData();
    if (data.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        corelog::write(QStringLiteral("SND: not a WAV file [%1]").arg(QFileInfo(path).fileName()));
        return nullptr;
    }
    std::unique_ptr<PulseTonePlayer> player(new PulseTonePlayer);
    player->m_device = deviceUid;
    bool sawFormat = false, haveFormat = false, haveData = false;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const uint32_t size = le32(p + at + 4);
        const qsizetype body = at + 8;
        if (size > uint32_t(data.size() - body))
            break;
        // The first format chunk tells how the samples are laid out: a later one would read them otherwise.
        if (std::memcmp(p + at, "fmt ", 4) == 0 && size >= 16 && !sawFormat) {
            sawFormat = true;
            const uint16_t format = le16(p + body);
            player->m_channels = le16(p + body + 2);
            player->m_rate = int(le32(p + body + 4));
            const uint16_t bits = le16(p + body + 14);
            haveFormat = format == 1 && bits == 16 && player->m_channels >= 1 && player->m_channels <= 2 &&
                         player->m_rate >= 8000 && player->m_rate <= 192000;
        } else if (std::memcmp(p + at, "data", 4) == 0 && haveFormat) {
            // Whole frames only: the sound server takes no part of one.
            const size_t frameBytes = 2 * size_t(player->m_channels);
            player->m_samples.resize(size / frameBytes * size_t(player->m_channels));
            std::memcpy(player->m_samples.data(), p + body, player->m_samples.size() * 2);
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        corelog::write(QStringLiteral("SND: unsupported WAV file [%1]").arg(QFileInfo(path).fileName()));
        return nullptr;
    }
    return player;
}

PulseTonePlayer::~PulseTonePlayer() {
    ++*m_generation;
    halt();
}

bool PulseTonePlayer::play() {
    halt();
    m_position = 0;
    start();
    return true;
}

void PulseTonePlayer::stop() {
    const bool wasActive = m_playing || m_paused;
    ++*m_generation;
    halt();
    m_position = 0;
    m_playing = m_paused = false;
    if (wasActive && m_finished)
        m_finished();
}

bool PulseTonePlayer::pause() {
    if (!m_playing)
        return false;
    ++*m_generation;
    halt();
    m_playing = false;
    m_paused = true;
    return true;
}

bool PulseTonePlayer::resume() {
    if (!m_paused)
        return false;
    start();
    return true;
}

void PulseTonePlayer::start() {
    m_playing = true;
    m_paused = false;
    m_stopFlag = false;
    const uint64_t generation = ++*m_generation;
    m_thread = std::thread([this, generation] { run(generation); });
}

void PulseTonePlayer::halt() {
    m_stopFlag = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PulseTonePlayer::run(uint64_t generation) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(m_rate);
    spec.channels = uint8_t(m_channels);
    const QByteArray device = m_device.toUtf8();
    int error = 0;
    // The client library is loaded only when a server may answer; without one the play ends at once.
    const PulseLibrary* pa = PulseLibrary::serverReachable() ? PulseLibrary::load() : nullptr;
    pa_simple* s = pa == nullptr ? nullptr
                                 : pa->simple_new(nullptr, "QorPhone", PA_STREAM_PLAYBACK,
                                                  device.isEmpty() ? nullptr : device.constData(), "sound",
                                                  &spec, nullptr, nullptr, &error);
    if (s) {
        const size_t chunk = size_t(m_rate / 50) * size_t(m_channels);  // 20 ms
        std::vector<int16_t> buffer(chunk);
        while (!m_stopFlag) {
            size_t pos = m_position;
            if (pos >= m_samples.size()) {
                if (!m_loops || m_samples.empty())
                    break;
                pos = 0;
            }
            const size_t n = std::min(chunk, m_samples.size() - pos);
            const double volume = m_volume;
            for (size_t i = 0; i < n; ++i)
                buffer[i] = int16_t(m_samples[pos + i] * volume);
            if (pa->simple_write(s, buffer.data(), n * sizeof(int16_t), &error) < 0)
                break;
            m_position = pos + n;
        }
        if (!m_stopFlag)
            pa->simple_drain(s, &error);
        pa->simple_free(s);
    }
    if (m_stopFlag)
        return;
    // Ran out (or no server): tell the main thread, unless a newer play or a stop came first.
    std::weak_ptr<std::atomic<uint64_t>> weak = m_generation;
    MainLoop::instance().post([this, weak, generation] {
        auto g = weak.lock();
        if (!g || *g != generation)
            return;
        m_playing = false;
        m_position = 0;
        if (m_thread.joinable())
            m_thread.join();
        if (m_finished)
            m_finished();
    });
}

PulseTonePlayerFactory::PulseTonePlayerFactory(const QString& soundFolder)
    : m_folder(soundFolder.isEmpty() ? TranslationManager::resourceFolder() + QStringLiteral("/sounds")
                                     : soundFolder) {}

std::unique_ptr<ITonePlayer> PulseTonePlayerFactory::createResource(const QString& name,
                                                                    const QString& deviceUid) {
    // Resource names are plain names of the sounds folder.
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return nullptr;
    return PulseTonePlayer::fromFile(m_folder + u'/' + name + QStringLiteral(".wav"), deviceUid);
}

std::unique_ptr<ITonePlayer> PulseTonePlayerFactory::createFile(const QString& path,
                                                                const QString& deviceUid) {
    return PulseTonePlayer::fromFile(path, deviceUid);
}
