/*
 * Keeps the factory's recorder counters in step with recorder objects' lifetimes.
 */
#include "engine/ICallRecorder.h"

#include "engine/IBizCallFactory.h"

ICallRecorder::ICallRecorder() {
    CF()->recorderCreated();
}
ICallRecorder::~ICallRecorder() {
    CF()->recorderDestroyed();
}
