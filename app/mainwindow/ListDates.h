// The width of a list's date column: the widest date text of the one list date style (the user's locale,
// medium date and short time) in a font, so that no date is cut. Main thread only.
#pragma once

class QFont;

namespace mw {

int dateColumnWidth(const QFont& font);

}  // namespace mw
