// The event publisher: posts the log poller's events bodies to the Quorin
// server on a thread of its own, so that the poller, and with it the local
// stream, never waits on the server.
//
// The poller hands over one body per poll that found new text, with the
// registration it copied for that poll (`submit`), and goes on at once. The
// publisher thread posts the bodies in order, one request at a time. Bodies
// that arrive while a request is in flight wait and go out together in the
// next request, as one body whose "events" array holds theirs in order; only
// bodies of the same registration are joined, so events are always posted
// under the registration in force when they were read. A failed post is
// dropped, not retried. A server that accepts and never answers thus gets one
// request per time-out (30 seconds), each holding everything read meanwhile.
//
// What waits behind the request in flight is bounded by back-pressure, not
// by loss: while the waiting bodies hold more than `max_waiting_bytes`
// (128 MiB), `has_room` says no and the log poller reads no further bytes of
// the log until it says yes again, so the game's lines wait in the file
// rather than in memory. A body is always taken, however large, since a first
// read (after start-up, a new path or a shrink) posts a whole log's history in
// one body: 23 to 61 MB for a 1 GB log. So a server that hangs for hours
// under a busy log costs at most the bound, one read's body and the body in
// flight, and only a failed post loses events: its own.
//
// Stop (`stop`, by the engine at the end of the process): no request begins
// after it. Bodies still waiting are dropped, and so are bodies submitted
// later; a request in flight is waited for within the caller's bound only.
// The destructor stops the same way and waits for a request in flight.
//
// Locking: the publisher's own mutex guards the waiting bodies; it is taken
// alone, never together with a lock of the shared state, and is not held
// while a request is in flight. The thread starts with the first body and
// then waits on a condition variable, without a time-out, while nothing waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <stop_token>
#include <thread>

#include "engine/registration.h"
#include "engine/server.h"
#include "platform/mutex.h"

namespace qd {

struct PublisherLimits {
  // Of each request; the event publication's 30 seconds but in tests.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Bytes of bodies that may wait behind the request in flight.
  std::size_t max_waiting_bytes = std::size_t{128} << 20;
};

class EventPublisher {
 public:
  explicit EventPublisher(PublisherLimits limits = {}) : limits_(limits) {}
  ~EventPublisher() = default;
  EventPublisher(const EventPublisher&) = delete;
  EventPublisher& operator=(const EventPublisher&) = delete;

  // Queues `body` for posting under `registration`; never waits on the server.
  void submit(EventsBody body, DivedizizRegistration registration);

  // Whether the bodies waiting behind the request in flight are within the
  // bound; the log poller reads no new text while they are not.
  bool has_room();

  // Waits until every body submitted so far has been posted or dropped.
  void wait_until_idle();

  // Stops the thread: no request begins after this, waiting bodies are
  // dropped. Waits until `deadline` for a request in flight; true when the
  // thread has ended (or never started).
  bool stop(std::chrono::steady_clock::time_point deadline);

 private:
  struct Waiting {
    DivedizizRegistration registration;
    EventsBody body;
  };
  void run(std::stop_token stop);

  const PublisherLimits limits_;
  Mutex mutex_;
  StoppableCondVar changed_;
  std::deque<Waiting> waiting_ GUARDED_BY(mutex_);
  std::size_t waiting_bytes_ GUARDED_BY(mutex_) = 0;
  bool posting_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;  // `stop` was called
  bool running_ GUARDED_BY(mutex_) = false;  // the thread has not ended yet
  // Last: stopped and joined before the rest goes.
  std::jthread thread_ GUARDED_BY(mutex_);
};

}  // namespace qd
