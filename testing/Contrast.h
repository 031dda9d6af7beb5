// Colour measures for the pixel tests: the style's own (app/core/ColourContrast.h), so a test and the caption
// it checks measure alike. Header only, any thread.
#pragma once

#include "app/core/ColourContrast.h"

namespace testing_colours {

using colour::contrast;
using colour::luminance;

}  // namespace testing_colours
