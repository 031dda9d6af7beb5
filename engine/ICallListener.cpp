/*
 * Counts listeners in the factory and supplies the default media handler, an empty holder.
 */
#include "engine/ICallListener.h"

#include "engine/IBizCallFactory.h"
#include "engine/ISoundPlayer.h"

ICallListener::ICallListener() {
    CF()->callListenerCreated();
}
ICallListener::~ICallListener() {
    CF()->callListenerDestroyed();
}

MTObjects::THolder<ISoundPlayer> ICallListener::getAdditionalMediaHandler() {
    return {};
}
