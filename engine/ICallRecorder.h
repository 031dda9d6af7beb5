// A call's recorder (ICall::setRecorder); neither implemented nor called here.
#pragma once

#include "base/MTObjects.h"

class ICallRecorder : public MTObjects::MTReferencedTypeBase {
public:
    ICallRecorder();  // counted by the call factory
    ~ICallRecorder() override;

    virtual bool open(const char* path) = 0;
    virtual void close() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRecording() = 0;
};
