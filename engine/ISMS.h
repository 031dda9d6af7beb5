// A text message, in a call or outside one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MTObjects.h"

class ISMS : public virtual MTObjects::MTReferencedTypeBase {
public:
    ISMS();  // counted by the call factory
    ~ISMS() override;

    virtual void setContent(const void* data, size_t length, const char* mimeType,
                            const char* mimeSubType) = 0;
    virtual void setSubject(const char* subject) = 0;
    virtual const void* getContent(size_t& length) = 0;
    virtual const char* getMimeType() = 0;
    virtual const char* getMimeSubType() = 0;
    virtual const char* getParty() = 0;
    virtual const char* getSubject() = 0;
    virtual bool isIncoming() = 0;
    virtual bool isFailed() = 0;
    virtual int32_t getId() const = 0;
};
