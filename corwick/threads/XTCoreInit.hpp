#pragma once
// XTCoreInit: the start-up of the core services. It runs as the library's
// initialiser when Corwick is loaded, on the loading thread (the
// application's main thread), and makes the main thread object ("Main
// Thread"), the message hub ("MessageHub") and the run-loop threads
// "Corwick General Purpose Thread" and "Corwick Proxy Thread". A later
// explicit call changes nothing.
// Threads: call it on the main thread.

extern "C" void XTCoreInit();
