#include "app/platform/PulseTonePlayer.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <utility>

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

void logRefused(const QString& path, const QString& why) {
    corelog::write(QStringLiteral("SND: sound refused [%1]: %2").arg(QFileInfo(path).fileName(), why));
}

}  // namespace

std::shared_ptr<const PulseTone> PulseTone::read(const QString& path, QString* why) {
    const caps::ReadResult file = caps::readFile(path, caps::kToneFile);
    if (!file.ok()) {
        *why = file.error;
        return nullptr;
    }
    const QByteArray& data = file.data;
    const char* p = data.constData();
    if (data.size() < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        *why = QStringLiteral("not a WAV file");
        return nullptr;
    }
    auto tone = std::make_shared<PulseTone>();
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
            tone->channels = le16(p + body + 2);
            tone->rate = int(le32(p + body + 4));
            const uint16_t bits = le16(p + body + 14);
            haveFormat = format == 1 && bits == 16 && tone->channels >= 1 && tone->channels <= 2 &&
                         tone->rate >= 8000 && tone->rate <= 192000;
        } else if (std::memcmp(p + at, "data", 4) == 0 && haveFormat) {
            // Whole frames only: the sound server takes no part of one.
            const size_t frameBytes = 2 * size_t(tone->channels);
            tone->samples.resize(size / frameBytes * size_t(tone->channels));
            std::memcpy(tone->samples.data(), p + body, tone->samples.size() * 2);
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        *why = QStringLiteral("unsupported WAV file");
        return nullptr;
    }
    return tone;
}

std::shared_ptr<PulseToneLoad> PulseToneLoad::start(const QString& path) {
    auto load = std::make_shared<PulseToneLoad>();
    struct Read {
        std::shared_ptr<const PulseTone> tone;
        QString why;
    };
    caps::readAsync(
        [path] {
            Read r;
            r.tone = PulseTone::read(path, &r.why);
            return r;
        },
        [load, path](const Read& r) {
            if (!r.tone)
                logRefused(path, r.why);
            load->done = true;
            load->tone = r.tone;
            for (const std::function<void()>& tell : std::exchange(load->waiting, {}))
                tell();
        });
    return load;
}

std::unique_ptr<PulseTonePlayer> PulseTonePlayer::fromFile(const QString& path, const QString& deviceUid) {
    QString why;
    auto load = std::make_shared<PulseToneLoad>();
    load->done = true;
    load->tone = PulseTone::read(path, &why);
    if (!load->tone) {
        logRefused(path, why);
        return nullptr;
    }
    return std::make_unique<PulseTonePlayer>(std::move(load), deviceUid);
}

PulseTonePlayer::PulseTonePlayer(std::shared_ptr<PulseToneLoad> load, const QString& deviceUid)
    : m_device(deviceUid) {
    if (load->done) {
        m_tone = load->tone;
        return;
    }
    m_loading = true;
    std::weak_ptr<std::atomic<uint64_t>> alive = m_generation;
    load->waiting.push_back([this, alive, load = std::weak_ptr<PulseToneLoad>(load)] {
        const auto l = load.lock();
        if (alive.lock() && l)
            arrived(l->tone);
    });
}

PulseTonePlayer::~PulseTonePlayer() {
    ++*m_generation;
    halt();
}

void PulseTonePlayer::arrived(std::shared_ptr<const PulseTone> tone) {
    m_loading = false;
    m_tone = std::move(tone);
    // Asked to play meanwhile: the play starts now, from the start.
    if (m_playing) {
        m_position = 0;
        start();
    }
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
    if (m_loading)
        return;  // starts when the tone arrives
    m_thread = std::thread([this, generation, tone = m_tone] { run(generation, tone); });
}

void PulseTonePlayer::halt() {
    m_stopFlag = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PulseTonePlayer::run(uint64_t generation, std::shared_ptr<const PulseTone> tone) {
    static const PulseTone kNone;
    // A refused tone plays nothing, and ends as without a sound server.
    const PulseTone& t = tone ? *tone : kNone;
    const std::vector<int16_t>& samples = t.samples;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(t.rate);
    spec.channels = uint8_t(t.channels);
    const QByteArray device = m_device.toUtf8();
    int error = 0;
    // The client library is loaded only when a server may answer; without one the play ends at once.
    const PulseLibrary* pa = tone && PulseLibrary::serverReachable() ? PulseLibrary::load() : nullptr;
    pa_simple* s = pa == nullptr ? nullptr
                                 : pa->simple_new(nullptr, "QorPhone", PA_STREAM_PLAYBACK,
                                                  device.isEmpty() ? nullptr : device.constData(), "sound",
                                                  &spec, nullptr, nullptr, &error);
    if (s) {
        const size_t chunk = size_t(t.rate / 50) * size_t(t.channels);  // 20 ms
        std::vector<int16_t> buffer(chunk);
        while (!m_stopFlag) {
            size_t pos = m_position;
            if (pos >= samples.size()) {
                if (!m_loops || samples.empty())
                    break;
                pos = 0;
            }
            const size_t n = std::min(chunk, samples.size() - pos);
            const double volume = m_volume;
            for (size_t i = 0; i < n; ++i)
                buffer[i] = int16_t(samples[pos + i] * volume);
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
    std::shared_ptr<PulseToneLoad>& load = m_tones[name];
    if (!load)
        load = PulseToneLoad::start(m_folder + u'/' + name + QStringLiteral(".wav"));
    return std::make_unique<PulseTonePlayer>(load, deviceUid);
}

std::unique_ptr<ITonePlayer> PulseTonePlayerFactory::createFile(const QString& path,
                                                                const QString& deviceUid) {
    // A user's file may change between two plays: read afresh for each player.
    return std::make_unique<PulseTonePlayer>(PulseToneLoad::start(path), deviceUid);
}
