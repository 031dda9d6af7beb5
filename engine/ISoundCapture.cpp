/*
 * Reports each capture's construction and destruction to the call factory.
 */
#include "engine/ISoundCapture.h"

#include "engine/IBizCallFactory.h"

ISoundCapture::ISoundCapture() {
    CF()->captureCreated();
}
ISoundCapture::~ISoundCapture() {
    CF()->captureDestroyed();
}
