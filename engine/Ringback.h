// The local ringback tone: one looping tone port on the conference bridge, shared by every call.
// It exists from the stack's start-up to its shutdown and is heard only between StartRingback and
// StopRingback.
#pragma once

namespace qp::stack::media {
class ConferenceBridge;
}  // namespace qp::stack::media

// The media configuration the tone port is made for.
struct RingbackMediaConfig {
    unsigned clockRate = 44100;
    unsigned channelCount = 1;
    unsigned audioFramePtime = 10;  // milliseconds
};

// Creates the port on the bridge unless it exists; answers whether it exists afterwards. The bridge
// must outlive the port (DestroyRingbackPort runs before the bridge goes).
bool InitRingbackPort(qp::stack::media::ConferenceBridge& bridge, const RingbackMediaConfig& cfg);
void DestroyRingbackPort();
// Connects the tone to the sound device (slot 0).
void StartRingback();
// Disconnects it and rewinds the cadence, so the next start begins with its first tone.
void StopRingback();
// The bridge slot of the port, -1 when none.
int RingbackSlot();
