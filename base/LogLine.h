// One log line, whoever writes it: every log sink (the application's, the engine's, the stack's, the
// schema library's, Qt's messages) passes its text through here, so that no caller, however long or strange
// its text, can write more than one bounded line or forge a line of its own. Control characters (C0, DEL, C1)
// and the Unicode line and paragraph separators are escaped, bytes that are not UTF-8 too, and a long text is
// cut at a character with its whole length told. RepeatFolder folds a line written again and again into one
// line that counts the repeats.
//
// Pure functions and a plain class, no Qt (the stack and the tunnel use them); a RepeatFolder is guarded by
// its sink's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp::logline {

// The most bytes of one line's text a sink writes, the note of a cut included.
inline constexpr size_t kMaxBytes = 2048;
// A text from a peer or a file quoted inside a line (a reason phrase, a name).
inline constexpr size_t kQuoteBytes = 200;
// Room a sink allows for its own decoration (a time, a sender tag) in front of a text cut to kMaxBytes.
inline constexpr size_t kDecorationBytes = 128;

// Appends `text` to `out` escaped as above: "\n", "\r", "\t", "\xHH" for other C0 bytes, DEL and bytes that
// are not UTF-8, "\uHHHH" for C1 characters and U+2028/U+2029. A text whose escaped form is longer than
// `maxBytes` is cut at a character and followed by "… (N bytes)", N being the size of the whole `text`; the
// appended part is then at most `maxBytes` long (at least enough for that note). A text that fits and needs
// no escape is appended as it is, so escaping an escaped line again changes nothing. A `wholeBytes` larger
// than `text` tells that `text` is the head of a longer text (a formatter's bounded buffer): it is cut then,
// and the note tells `wholeBytes`.
void append(std::string& out, std::string_view text, size_t maxBytes = kMaxBytes, size_t wholeBytes = 0);

// `text` as append() writes it.
std::string oneLine(std::string_view text, size_t maxBytes = kMaxBytes, size_t wholeBytes = 0);

// Whether `text` would be appended unchanged with this bound.
bool isClean(std::string_view text, size_t maxBytes = kMaxBytes);

// Folds repeats: a line written again right after itself is only counted, and the line after the repeats is
// preceded by "last line repeated N times". Lines are compared by a key the sink chooses (the text without
// its time). Keeps one line's key: bounded when the sink passes bounded keys.
class RepeatFolder {
public:
    // False when `key` repeats the last line (the line is not to be written). Otherwise true, and `summary`
    // holds the line to write first when the last line was repeated (else it is left empty).
    bool admit(std::string_view key, std::string& summary);
    // The summary of repeats not yet told (empty when none): for a sink that closes.
    std::string flush();

private:
    std::string m_last;
    uint64_t m_repeats = 0;
    bool m_any = false;
};

}  // namespace qp::logline
