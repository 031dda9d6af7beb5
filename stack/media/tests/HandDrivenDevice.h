// A sound device for the media tests whose capture and playback callbacks the test calls by hand: the test
// is the device's thread, with any timing and order it wants.
#pragma once

#include <memory>

#include "stack/media/AudioDevice.h"

namespace qp::stack::media::testutil {

class HandDriven : public AudioDeviceFactory {
public:
    struct Stream : AudioDevStream {
        AudioStreamParam p;
        Status start() override { return kOk; }
        Status stop() override { return kOk; }
        const AudioStreamParam& param() const override { return p; }
    };
    const char* name() const override { return "hand"; }
    Status refresh() override { return kOk; }
    unsigned devCount() const override { return 1; }
    Status devInfo(unsigned, AudioDeviceInfo* info) const override {
        *info = AudioDeviceInfo{"hand", 1, 1, 16000, "hand", "hand"};
        return kOk;
    }
    Status createStream(const AudioStreamParam& param, CaptureCallback c, PlaybackCallback p,
                        std::unique_ptr<AudioDevStream>* out) override {
        cap = std::move(c);
        play = std::move(p);
        auto s = std::make_unique<Stream>();
        s->p = param;
        *out = std::move(s);
        return kOk;
    }
    CaptureCallback cap;
    PlaybackCallback play;
};

}  // namespace qp::stack::media::testutil
