/*
 * Gives the remote-control requests empty default bodies, so one that a listener does not override
 * is dropped without an error.
 */
#include "engine/LineController.h"

#include "engine/ICall.h"

namespace VCE {

void LineController::MakeCall(const char*, const char*, const char*, bool) {}
void LineController::Answer(MTObjects::THolder<ICall>, bool) {}
void LineController::Drop(MTObjects::THolder<ICall>) {}
void LineController::Activate(MTObjects::THolder<ICall>) {}
void LineController::Divert(MTObjects::THolder<ICall>, const char*) {}

}  // namespace VCE
