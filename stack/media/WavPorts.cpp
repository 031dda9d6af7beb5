#include "stack/media/WavPorts.h"

#include <algorithm>
#include <cstring>

#include "stack/LibreIncludes.h"  // libre's headers have no include guards: one way in for every stack file

extern "C" {
#include <rem/rem_au.h>
#include <rem/rem_aufile.h>
}

namespace qp::stack::media {

WavPlayerPort::WavPlayerPort(std::string name, unsigned clockRate, unsigned spf, std::vector<int16_t> samples,
                             bool loop)
    : MediaPort(std::move(name), clockRate, spf), m_samples(std::move(samples)), m_loop(loop) {}

Status WavPlayerPort::create(const std::string& path, bool loop, unsigned samplesPerFrame,
                             std::shared_ptr<WavPlayerPort>* port) {
    if (port == nullptr || path.empty()) {
        return kEInvalidArg;
    }
    struct aufile* af = nullptr;
    struct aufile_prm prm {};
    if (aufile_open(&af, &prm, path.c_str(), AUFILE_READ) != 0) {
        return kENotFound;
    }
    if (prm.fmt != AUFMT_S16LE || prm.channels != 1 || prm.srate == 0) {
        mem_deref(af);
        return kECodecUnsupported;
    }
    std::vector<int16_t> samples;
    uint8_t buf[4096];
    // Files are held in memory: an hour at the file's rate is far more than any prompt or tone needs.
    const size_t limit = size_t(prm.srate) * 3600;
    for (;;) {
        if (samples.size() >= limit) {
            mem_deref(af);
            return kETooBig;
        }
        size_t sz = sizeof(buf);
        if (aufile_read(af, buf, &sz) != 0 || sz == 0) {
            break;
        }
        const size_t old = samples.size();
        samples.resize(old + sz / 2);
        for (size_t i = 0; i < sz / 2; ++i) {
            samples[old + i] = int16_t(uint16_t(buf[2 * i]) | uint16_t(buf[2 * i + 1]) << 8);
        }
    }
    mem_deref(af);
    const unsigned spf = samplesPerFrame != 0 ? samplesPerFrame : prm.srate / 50;
    *port = std::make_shared<WavPlayerPort>(path, prm.srate, spf, std::move(samples), loop);
    return kOk;
}

void WavPlayerPort::setEofCallback(EofCallback cb) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eofCb = std::move(cb);
}

void WavPlayerPort::rewind() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pos = 0;
    m_eof = false;
}

bool WavPlayerPort::atEof() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eof;
}

bool WavPlayerPort::getFrame(int16_t* samples, unsigned count) {
    EofCallback cb;
    unsigned eofs = 0;
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned i = 0;
        while (i < count) {
            if (m_eof || m_samples.empty()) {
                std::memset(samples + i, 0, (count - i) * sizeof(int16_t));
                break;
            }
            const size_t n = std::min<size_t>(count - i, m_samples.size() - m_pos);
            std::memcpy(samples + i, m_samples.data() + m_pos, n * sizeof(int16_t));
            i += unsigned(n);
            m_pos += n;
            any = true;
            if (m_pos == m_samples.size()) {
                m_pos = 0;
                m_eof = !m_loop;
                cb = m_eofCb;
                ++eofs;
            }
        }
    }
    for (unsigned i = 0; cb && i < eofs; ++i) {
        cb();  // outside the lock: the callback may remove itself
    }
    return any;
}

WavWriterPort::WavWriterPort(std::string name, unsigned clockRate, unsigned spf, struct ::aufile* file)
    : MediaPort(std::move(name), clockRate, spf), m_file(file) {}

WavWriterPort::~WavWriterPort() {
    close();
}

Status WavWriterPort::create(const std::string& path, unsigned clockRate, unsigned samplesPerFrame,
                             std::shared_ptr<WavWriterPort>* port) {
    if (port == nullptr || path.empty() || clockRate == 0) {
        return kEInvalidArg;
    }
    struct aufile* af = nullptr;
    struct aufile_prm prm {};
    prm.srate = clockRate;
    prm.channels = 1;
    prm.fmt = AUFMT_S16LE;
    if (aufile_open(&af, &prm, path.c_str(), AUFILE_WRITE) != 0) {
        return kENotFound;
    }
    const unsigned spf = samplesPerFrame != 0 ? samplesPerFrame : clockRate / 50;
    *port = std::make_shared<WavWriterPort>(path, clockRate, spf, af);
    return kOk;
}

void WavWriterPort::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file != nullptr) {
        mem_deref(m_file);
        m_file = nullptr;
    }
}

uint64_t WavWriterPort::samplesWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

void WavWriterPort::putFrame(const int16_t* samples, unsigned count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file == nullptr || count == 0) {
        return;
    }
    uint8_t buf[2 * 1024];
    unsigned done = 0;
    while (done < count) {
        const unsigned n = std::min(count - done, 1024u);
        for (unsigned i = 0; i < n; ++i) {
            const auto v = uint16_t(samples[done + i]);
            buf[2 * i] = uint8_t(v & 0xff);
            buf[2 * i + 1] = uint8_t(v >> 8);
        }
        if (aufile_write(m_file, buf, n * 2u) != 0) {
            return;
        }
        done += n;
        m_written += n;
    }
}

Status writeWavFile(const std::string& path, unsigned clockRate, const std::vector<int16_t>& samples) {
    std::shared_ptr<WavWriterPort> w;
    if (Status st = WavWriterPort::create(path, clockRate, 0, &w); st != kOk) {
        return st;
    }
    w->putFrame(samples.data(), unsigned(samples.size()));
    w->close();
    return kOk;
}

}  // namespace qp::stack::media
