#pragma once
// The shift that the host applies to the API keys and secrets it hands to a
// plug-in, and its inverse, shared by the host and every plug-in so that the
// two sides cannot disagree. THIS IS NO PROTECTION: anyone with the class
// name can undo it. It only keeps the values from standing in plain text in
// memory dumps of the host's dictionaries. Real secrets live in the keychain.
// The rule: characters 0x20-0x7E (95 of them) are shifted by the bytes of the
// key (the plug-in's class name) used cyclically from position 0, modulo 95;
// characters outside that range are kept as they are.
// Threads: pure functions.

#include <string>
#include <string_view>

namespace kvw {

std::string scramble(std::string_view plain, std::string_view className);
std::string unscramble(std::string_view scrambled, std::string_view className);

} // namespace kvw
