// The widths of a list's date and duration columns: the widest date text of the one list date style (the
// user's locale, medium date and short time) and the widest duration of a call up to ten hours, in a font, so
// that no date or duration is cut. Main thread only.
#pragma once

class QFont;

namespace mw {

int dateColumnWidth(const QFont& font);
int durationColumnWidth(const QFont& font);

}  // namespace mw
