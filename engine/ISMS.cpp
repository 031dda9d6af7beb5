/*
 * Reports each message's construction and destruction to the call factory.
 */
#include "engine/ISMS.h"

#include "engine/IBizCallFactory.h"

ISMS::ISMS() {
    CF()->smsCreated();
}
ISMS::~ISMS() {
    CF()->smsDestroyed();
}
