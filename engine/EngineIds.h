// Small identifier helpers shared by the engine.
#pragma once

#include <string>

// "0".."9", "*", "#", "A".."D" for DTMF event indexes 0..15; "X" for anything else.
std::string DTMFChar(int index);

// A process-wide identifier: an atomic counter printed as "%08X", starting at "00000001".
std::string IDGen();
