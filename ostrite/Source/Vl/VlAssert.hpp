#pragma once
// Diagnostics of the vector library: assertions, range checks and warnings.
//
// A failed `_Assert` or `_CheckRange` goes to the process-wide failure
// handler. The default handler writes the report to the standard error
// stream and returns, so the caller goes on as if the user had chosen to
// continue: the library never reads standard input and never ends the
// process. A handler may throw to abandon the operation: every caller checks
// before it changes anything, so the object is then left as it was.
// `_Expect` only warns (standard error) and the caller goes on.
// Threads: the handler is held atomically and may be replaced from any
// thread; reports share the standard error stream without coordination.

/// Kind of failure passed to the handler.
enum class VlFailure { Assert, Range };

/// Receives a failed assertion or range check; `message` and `file` are
/// static texts owned by the caller, `line` the line the caller names.
using VlFailureHandler = void (*)(VlFailure kind, const char* message, const char* file, int line);

/// Installs `handler` (null restores the default) and returns the previous one.
VlFailureHandler VlSetFailureHandler(VlFailureHandler handler);

/// The default handler: writes "\n*** Assert failed (line L in F): M\n" or
/// "\n*** Range Error (line L in F): M\n" to the standard error stream.
void VlDefaultFailureHandler(VlFailure kind, const char* message, const char* file, int line);

/// A zero condition is reported to the failure handler; then the caller goes on.
void _Assert(int condition, const char* message, const char* file, int line);

/// An index outside low <= index < high is reported to the failure handler.
void _CheckRange(int index, int low, int high, const char* message, const char* file, int line);

/// A zero condition writes "\n*** Warning (line L in F): M\n" to standard error.
void _Expect(int condition, const char* message, const char* file, int line);
