/*
 * File players report their construction and destruction to the factory's counters.
 */
#include "engine/IFilePlayer.h"

#include "engine/IBizCallFactory.h"

IFilePlayer::IFilePlayer() {
    CF()->FilePlayerCreated();
}
IFilePlayer::~IFilePlayer() {
    CF()->FilePlayerDestroyed();
}
