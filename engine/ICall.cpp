/*
 * Construction raises the created and alive call counts; destruction lowers alive.
 */
#include "engine/ICall.h"

#include "engine/IBizCallFactory.h"

ICall::ICall() {
    CF()->callCreated();
}
ICall::~ICall() {
    CF()->callDestroyed();
}

const int32_t ICall::kNoEarlyMedia = 0;
