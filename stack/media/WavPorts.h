// WAV file ports: a player (16-bit PCM mono; loop; an end-of-file callback that can be removed) and a writer
// for call recording. Files are read and written through librem's aufile.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/media/MediaPort.h"
#include "stack/media/MediaStatus.h"

struct aufile;

namespace qp::stack::media {

class WavPlayerPort : public MediaPort {
public:
    using EofCallback = std::function<void()>;

    // Reads the whole file. Only 16-bit PCM mono is accepted; the port runs at the file's rate.
    // samplesPerFrame 0 means 20 ms. Errors: kENotFound (cannot open), kECodecUnsupported (other format),
    // kETooBig (more than an hour of audio), kEInvalidArg.
    static Status create(const std::string& path, bool loop, unsigned samplesPerFrame,
                         std::shared_ptr<WavPlayerPort>* port);

    // Called on the thread that pulls frames, once each time the end of the file is reached.
    void setEofCallback(EofCallback cb);
    void rewind();
    size_t sampleCount() const { return m_samples.size(); }
    bool atEof() const;

    bool getFrame(int16_t* samples, unsigned count) override;
    void putFrame(const int16_t*, unsigned) override {}

    WavPlayerPort(std::string name, unsigned clockRate, unsigned spf, std::vector<int16_t> samples,
                  bool loop);

private:
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    bool m_loop;
    size_t m_pos = 0;
    bool m_eof = false;
    EofCallback m_eofCb;
};

class WavWriterPort : public MediaPort {
public:
    // Creates (truncates) a 16-bit PCM mono file at clockRate.
    static Status create(const std::string& path, unsigned clockRate, unsigned samplesPerFrame,
                         std::shared_ptr<WavWriterPort>* port);
    ~WavWriterPort() override;

    // Finishes the file header; later frames are ignored.
    void close();
    uint64_t samplesWritten() const;

    bool getFrame(int16_t*, unsigned) override { return false; }
    void putFrame(const int16_t* samples, unsigned count) override;

    WavWriterPort(std::string name, unsigned clockRate, unsigned spf, struct ::aufile* file);

private:
    mutable std::mutex m_mutex;
    struct ::aufile* m_file;
    uint64_t m_written = 0;
};

// Writes a whole 16-bit mono file (tests, recordings of fixed buffers).
Status writeWavFile(const std::string& path, unsigned clockRate, const std::vector<int16_t>& samples);

}  // namespace qp::stack::media
