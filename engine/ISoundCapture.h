// Hook through which another line kind could feed a call's microphone side; nothing implements it here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MTObjects.h"

class ISoundCapture : public virtual MTObjects::MTReferencedTypeBase {
public:
    ISoundCapture();  // counted by the call factory
    ~ISoundCapture() override;

    virtual bool open(int32_t sampleRate, int32_t channels) = 0;
    virtual void close() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() = 0;
    virtual size_t read(int16_t* samples, size_t count) = 0;
    virtual size_t available() = 0;
    virtual void setVolume(int32_t volume) = 0;
    virtual int32_t getVolume() = 0;

    virtual double getTimeScale() { return 1.0; }
    virtual double getDropProbability() { return 0.0; }
    virtual bool eoc() { return false; }
    virtual bool isEcho() { return false; }
    virtual int32_t SampleRateAudio() { return 8000; }
};
