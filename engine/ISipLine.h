// What the line set needs of a line beyond ILine: withdrawal with a code and destruction. The SIP line
// implements it; the line set's tests use fakes.
#pragma once

#include <cstdint>

#include "engine/ILine.h"

class ISipLine : public ILine {
public:
    using VCE::ILineBase::Unregister;
    // Withdraws the registration (posted to the worker). code 407 reports `unregistered` (407) first;
    // destroy also takes the line out of the registry of lines and drops its tunnel transport.
    virtual bool Unregister(int32_t code, bool destroy) = 0;
};
