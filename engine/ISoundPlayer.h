// Hook through which another line kind could take a call's speaker side; nothing implements it here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MTObjects.h"

class ISoundPlayer : public virtual MTObjects::MTReferencedTypeBase {
public:
    ISoundPlayer();  // counted by the call factory
    ~ISoundPlayer() override;

    virtual bool open(int32_t sampleRate, int32_t channels) = 0;
    virtual void close() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() = 0;
    virtual size_t write(const int16_t* samples, size_t count) = 0;
    virtual void setVolume(int32_t volume) = 0;
    virtual int32_t getVolume() = 0;

    virtual bool isEcho() { return false; }
    virtual int32_t SampleRateAudio() { return 8000; }
};
