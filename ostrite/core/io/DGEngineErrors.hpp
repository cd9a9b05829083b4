#pragma once
// The engine's error codes and the shared error objects made from them. The
// codes are result codes of family 0x11, severity 3 (Error); the family lies
// outside the core services' named families and the codes have no code text,
// so their texts are "Error" (severity), "Unknown family" (family) and ""
// (code). The engine's start-up registers the objects with the rest of its
// vocabulary; any caller may take them earlier.
// Ownership: each shared object is made once, on first use, and kept for the
// process. Threads: any; the first use is serialised by a once flag.

#include "corwick/base/XTError.hpp"

#include <cstdint>

/// An ImageIO request could not make its Core Graphics image.
inline constexpr uint32_t kDGErrorCreatingCGImageCode = 0x3011000Du;
/// A cache page's backing memory could not be allocated (for the host).
inline constexpr uint32_t kDGErrorAllocatingBackingCode = 0x3011000Eu;

/// The texts of both errors: severity, family and code.
inline constexpr const char* kDGEngineErrorSeverityText = "Error";
inline constexpr const char* kDGEngineErrorFamilyText = "Unknown family";
inline constexpr const char* kDGEngineErrorCodeText = "";

/// The shared error object of kDGErrorCreatingCGImageCode (borrowed; never freed).
XTError* DGErrorCreatingCGImage();
/// The shared error object of kDGErrorAllocatingBackingCode (borrowed; never freed).
XTError* DGErrorAllocatingBacking();
