// The one way the process ends once it has started: "Quit", a hand-over to
// the running copy, a start-up failure (qd::fatal) and an exit asked for
// outside the event loop all come here.
//
// `end_process` first runs the one registered end step (the engine's bounded
// stop of its worker threads), then flushes the standard streams and ends the
// process with std::_Exit: no atexit handler or static destructor runs, since
// threads that could not be stopped in time (a transfer inside a TLS
// handshake, say) may still be using what they would tear down.
//
// Any thread may call it; a second caller, or a call from inside the end step,
// skips the step. The step is set by the engine start on the thread that runs
// `main`, before any other thread could end the process.
#pragma once

namespace qd {

using EndStep = void (*)(void* context);

// Registers `step` (with `context`) to run at the start of `end_process`;
// nullptr clears it. Replaces an earlier step.
void set_end_step(EndStep step, void* context);
// Clears the step only if it is still `step` with `context`.
void clear_end_step(EndStep step, void* context);

[[noreturn]] void end_process(int status);

}  // namespace qd
