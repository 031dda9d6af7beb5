/*
 * Line objects enter and leave the factory's counters here.
 */
#include "engine/ILine.h"

#include "engine/IBizCallFactory.h"

ILine::ILine() {
    CF()->lineCreated();
}
ILine::~ILine() {
    CF()->lineDestroyed();
}
