/*
 * Line listeners are counted by the factory from construction to destruction.
 */
#include "engine/ILineListener.h"

#include "engine/IBizCallFactory.h"

ILineListener::ILineListener() {
    CF()->lineListenerCreated();
}
ILineListener::~ILineListener() {
    CF()->lineListenerDestroyed();
}
