// A call's service sound (ICall::setServiceSound); neither implemented nor called here.
#pragma once

#include "base/MTObjects.h"

class IFilePlayer : public MTObjects::MTReferencedTypeBase {
public:
    IFilePlayer();  // counted by the call factory
    ~IFilePlayer() override;

    virtual bool open(const char* path) = 0;
    virtual void close() = 0;
    virtual bool play(bool loop) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() = 0;
};
