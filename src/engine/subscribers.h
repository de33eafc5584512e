// The subscriber list: the joined stream connections and the one way frames
// reach them after their first frames.
//
// `broadcast` is called by the log poller for every frame, in order; `join`
// and `leave` by the connection threads. All three take the subscriber lock
// alone (the poller may already hold the runtime lock, which comes first) and
// never wait on the network: they only put frames into queues. Each frame is
// made once and shared by every queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/state.h"

namespace qd {

// A connection that still has more than this many bytes of earlier frames
// unread when a broadcast comes reads far slower than the log gives frames:
// that `broadcast` closes its queue and takes it out of the list. One large
// broadcast never drops anyone by itself, and a reading connection never
// comes near the bound: the first read of a 1 GB log gives about 64 MiB of
// frames, and a connection that reads nothing is dropped by its own 10-second
// write stall long before. The bytes are counted per connection although the
// text is shared, so all queues together hold at most this much distinct text
// besides the newest broadcast.
inline constexpr std::size_t kMaxPendingFrameBytes = std::size_t{256} << 20;

// Puts `frames` into every joined connection's queue, in order, taking the
// subscriber lock once. Entries whose receiving end is gone, or that still
// held more than kMaxPendingFrameBytes, are taken out; the others keep their
// order.
void broadcast(DivedizizState& state, std::span<const Frame> frames);

// The same for one frame.
void broadcast(DivedizizState& state, std::string frame);

// The same for a batch of frame texts, in vector order. The texts are turned
// into shared frames (each freed as it is copied) before the subscriber lock
// is taken; `frames` is left empty. Every entry receives the whole batch
// together, and no frame of another broadcast comes between.
void broadcast(DivedizizState& state, std::vector<std::string>&& frames);

// Appends a connection to the end of the list.
void join(DivedizizState& state, FrameSender sender, std::uint64_t id);

// Takes every entry numbered `id` out of the list.
void leave(DivedizizState& state, std::uint64_t id);

}  // namespace qd
