#pragma once
// The audio units' one error shape: every host call answers an OSStatus, and
// inside a unit a failure travels as AUStatusError, a typed exception carrying
// that status, up to the library boundary (the host calls of AudioUnit.hpp,
// the component entries of ComponentRegistry.hpp, AUBaseFactory), where
// statusOfCurrentException turns it back into the status the caller gets.
// Units written to the platform's convention throw a bare 32- or 16-bit
// integer; the boundary keeps answering those with their value, so such a
// unit's status reaches the caller unchanged. std::bad_alloc answers -108
// (kAudio_MemFullError), anything else -1.
// Errors: this header is the library's error shape; it throws nothing itself.
// Threads: immutable once thrown.

#include "au/CoreAudioTypes.hpp"

#include <exception>
#include <new>

namespace au {

/// A failure inside a unit, carrying the status the host call answers.
class AUStatusError final : public std::exception {
public:
    explicit AUStatusError(OSStatus status) noexcept : status_(status) { }
    OSStatus status() const noexcept { return status_; }
    const char* what() const noexcept override { return "audio unit status"; }

private:
    OSStatus status_;
};

/// Throws AUStatusError(status).
[[noreturn]] inline void throwStatus(OSStatus status) { throw AUStatusError(status); }

/// Whether a thrown 16-bit integer keeps its value (the entries and renders)
/// or answers -1 (the parameter calls, which never took one).
enum class ShortStatus { Kept, Unknown };

/// The status of the exception being handled; call only inside a catch block.
inline OSStatus statusOfCurrentException(ShortStatus shorts = ShortStatus::Kept) noexcept
{
    try {
        throw;
    } catch (const AUStatusError& error) {
        return error.status();
    } catch (int32_t status) {
        return status;
    } catch (int16_t status) {
        return shorts == ShortStatus::Kept ? OSStatus(status) : OSStatus(-1);
    } catch (const std::bad_alloc&) {
        return kAudio_MemFullError;
    } catch (...) {
        return -1;
    }
}

} // namespace au
