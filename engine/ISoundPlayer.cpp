/*
 * Reports each player's construction and destruction to the call factory.
 */
#include "engine/ISoundPlayer.h"

#include "engine/IBizCallFactory.h"

ISoundPlayer::ISoundPlayer() {
    CF()->playerCreated();
}
ISoundPlayer::~ISoundPlayer() {
    CF()->playerDestroyed();
}
