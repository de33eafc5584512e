// The subscriber list: the joined stream connections and the one way frames
// reach them after their first frames.
//
// `broadcast` is called by the log poller for every frame, in order; `join`
// and `leave` by the connection threads. All three take the subscriber lock
// alone (the poller may already hold the runtime lock, which comes first) and
// never wait on the network: they only put frames into queues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/state.h"

namespace qd {

// A connection whose queue holds this many frames has stopped reading: the
// next `broadcast` closes its queue and takes it out of the list.
inline constexpr std::size_t kMaxQueuedFrames = 1024;

// Puts a copy of `frame` into every joined connection's queue, in list order.
// Entries whose receiving end is gone, or whose queue has reached
// kMaxQueuedFrames, are taken out; the others keep their order.
void broadcast(DivedizizState& state, std::string frame);

// Appends a connection to the end of the list.
void join(DivedizizState& state, FrameSender sender, std::uint64_t id);

// Takes every entry numbered `id` out of the list.
void leave(DivedizizState& state, std::uint64_t id);

}  // namespace qd
