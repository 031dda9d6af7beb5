// The frame layer of the notification stream: the chunk payloads, concatenated, are cut into keyword frames
// ("START", "ADDP", "NOT AUTH", "ERROR", each with CRLF) and message frames (decimal length, CRLF, that many
// bytes of an envelope message). Pieces may end anywhere, also inside a length line or a keyword.
//
// A length line must be 1 to 10 digits and at most kMaxFrameBytes; anything else at a frame start is junk and
// ends the stream, so a broken PBX can neither stall the stream behind it nor make us allocate its length.
#pragma once

#include <QByteArray>
#include <vector>

class QKFrameDecoder {
public:
    static constexpr qsizetype kMaxFrameBytes = qsizetype{16} << 20;

    enum class Kind { Start, Addp, NotAuth, Error, Message, Junk };
    struct Frame {
        Kind kind;
        QByteArray bytes;  // the message bytes of a Message frame; the offending start of a Junk one
    };

    // Appends `piece` and returns the frames completed by it, in order. After NOT AUTH, ERROR or Junk the
    // stream is over: that frame is the last one returned, ever.
    std::vector<Frame> feed(const QByteArray& piece);

    bool ended() const { return m_ended; }
    qsizetype buffered() const { return m_buffer.size() - m_at; }

private:
    QByteArray m_buffer;
    qsizetype m_at = 0;  // start of the first frame not yet cut
    bool m_ended = false;
};
