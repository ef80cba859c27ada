// Module functions of recording and sessions: the session store and
// inferer with their two queries, and the global recorder (a JSON Lines
// file or an in-memory ring) with stop and flush.
#pragma once

#include "python/module_function.hpp"

namespace drelvo::python {

extern const FunctionDef kInitSessionStore;
extern const FunctionDef kInitSessionInfer;
extern const FunctionDef kSessionCalls;
extern const FunctionDef kListSessions;
extern const FunctionDef kInitRecording;
extern const FunctionDef kInitRecordingRing;
extern const FunctionDef kRecordingStop;
extern const FunctionDef kRecordingFlush;

}  // namespace drelvo::python
