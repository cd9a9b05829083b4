#pragma once
// The truth manager's vocabulary: the payload keys of its requests and
// replies (each key's text is its name) and its request and work tasks.
// Threads: constants.

#include <cstdint>
#include <string_view>

inline constexpr std::string_view KVWSVTruthPathKey = "KVWSVTruthPathKey";
inline constexpr std::string_view KVWSVTruthUsernameKey = "KVWSVTruthUsernameKey";
inline constexpr std::string_view KVWSVTruthDepthKey = "KVWSVTruthDepthKey";
inline constexpr std::string_view KVWSVTruthCredentialKey = "KVWSVTruthCredentialKey";
inline constexpr std::string_view KVWSVTruthSessionKey = "KVWSVTruthSessionKey";
inline constexpr std::string_view KVWSVTruthPropertiesKey = "KVWSVTruthPropertiesKey";
inline constexpr std::string_view KVWSVTruthNamespaceKey = "KVWSVTruthNamespaceKey";
inline constexpr std::string_view KVWSVTruthOverlayPathKey = "KVWSVTruthOverlayPathKey";
inline constexpr std::string_view KVWSVTruthResultInvocationKey = "KVWSVTruthResultInvocationKey";
inline constexpr std::string_view KVWSVTruthContextInfoKey = "KVWSVTruthContextInfoKey";
inline constexpr std::string_view KVWSVTruthUserAgentKey = "KVWSVTruthUserAgentKey";
inline constexpr std::string_view KVWSVTruthTransactionKey = "KVWSVTruthTransactionKey";
inline constexpr std::string_view KVWSVTruthResultKey = "KVWSVTruthResultKey";
inline constexpr std::string_view KVWSVTruthErrorKey = "KVWSVTruthErrorKey";

/// Request tasks (sent by the plug-in) and the work tasks they map to (4 apart).
enum KVWSkyvaultTruthTask : uint32_t {
    KVWSkyvaultTruthRead = 1,
    KVWSkyvaultTruthPatch = 2,
    KVWSkyvaultTruthMultiPatch = 3,
    KVWSkyvaultTruthOverlay = 4,
    KVWSkyvaultTruthWorkRead = 5,
    KVWSkyvaultTruthWorkPatch = 6,
    KVWSkyvaultTruthWorkMultiPatch = 7,
    KVWSkyvaultTruthWorkOverlay = 8,
};
