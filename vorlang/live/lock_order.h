// The one lock order of the engine (vorlang/engine) and its live call pipeline
// (vorlang/live), which call into each other: the engine reads the pipeline through its
// live view, and the pipeline asks the engine through its host while starting a call. Every
// mutex of their parts is a support::RankedMutex made with its row below, so a debug or
// ThreadSanitizer build aborts, naming both locks, the first time a thread breaks the order.
//
//   mutable support::RankedMutex lock_{lock_order::inputs, "InputSet"};
//
// A thread holding a lock of one row takes only locks of later rows; two locks of one row are
// never held together.
//   1. build       ModelSwitcher's build lock, held by a "load-model" thread from its superseded
//                  test to its events. Under it the thread edits and saves the settings (2) and
//                  its events read the pipeline through the live view (5 to 9).
//   2. apply       SettingsStore's apply lock: serialises every settings change and save; held
//                  while an application's consequences run (switches, downloads, events, the
//                  pipeline's rebuild request).
//   3. call_start  CallKeeper's start/end lock: held while the engine is asked for the settings,
//                  the label and the new call's speaker identification, and while the "call"
//                  event is sent after a failed start.
//   4. call_event  CallKeeper's event lock: held while the "call" event is built (the engine
//                  reads the running call, rows 6 and 9) and put on the bus.
//   5. inputs      InputSet's lock.
//   6. call_state  CallKeeper's state lock.
//   7. shown_gate  LineTable's shown-call gate: shared while a line's event goes to the bus,
//                  exclusive while a call start empties the table.
//   8. lines       LineTable's lock; a Line's own lock is taken under it.
//   9. leaf        every other lock of the parts, held for a few statements without calling out.
//                  The engine's: SettingsStore's settings, outputs and speakers locks,
//                  ModelSwitcher's model and pending locks, EngineState's, LanguagePrep's,
//                  GpuSupport's cache lock, BackgroundThreads', StandaloneLive's. The pipeline's:
//                  PhraseWorker's partial lock,
//                  LineDelivery's lags lock, Speech's timers lock, SpokenMemory's and each
//                  TaskPool's.
// The locks of the shared helpers the parts use (Bus, Call, Line, support's queues and events)
// are plain mutexes, each taken last and alone. No lock is recursive.
//
// Thread rules: constants only.
#pragma once

namespace vorlang::lock_order {

inline constexpr int build = 1;
inline constexpr int apply = 2;
inline constexpr int call_start = 3;
inline constexpr int call_event = 4;
inline constexpr int inputs = 5;
inline constexpr int call_state = 6;
inline constexpr int shown_gate = 7;
inline constexpr int lines = 8;
inline constexpr int leaf = 9;

}  // namespace vorlang::lock_order
