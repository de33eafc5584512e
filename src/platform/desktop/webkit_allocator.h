// WebKit's own allocator in the program (the UI side of the web view), kept
// quiet while the program idles.
//
// WebKit allocates its objects from a heap of its own. A scavenger thread of
// that heap returns freed pages to the system: woken by the first free after
// a quiet spell, it runs ten times a second until the pages have aged, ends,
// and is started again by the next free. With the page's status query every
// two or three seconds that is two to three wake-ups a second of a program
// that otherwise sleeps. The page's steady work frees and takes the same few
// pages again, so nothing is lost by keeping them: the scavenger is stopped
// once the page has loaded, and the free pages are handed back at that moment
// and whenever the window is hidden.
//
// Both switches are WebKit's exported but internal functions, looked up when
// first needed: where a WebKit version lacks them, nothing happens and only
// the saving is lost.
//
// Threads: the event-loop thread.
#pragma once

namespace qd {

// Hands WebKit's free pages back now and stops its scavenger for good (once
// per process; later calls only hand the pages back). False when this WebKit
// has no such switch.
bool settle_webkit_allocator();

// Hands WebKit's free pages back now. False when this WebKit cannot.
bool release_webkit_free_memory();

}  // namespace qd
