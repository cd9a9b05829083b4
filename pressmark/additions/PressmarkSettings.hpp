#pragma once
// The print-ordering library's settings: values the library needs but that no
// server or host hands it (the maker's hosts, the configuration server, the
// library's own defaults domain, the facts it reports about the system).
// Each setting is documented beside its default. The host (or a test) may
// replace the whole set once at start-up, before orders run.
// Ownership: settings() answers a copy; setSettings() stores a copy.
// Threads: thread-safe (one lock around the stored set).

#include <cstdint>
#include <string>
#include <vector>

namespace pressmark {

struct PressmarkSettings {
    /// The maker's domain suffixes trusted by isCorvaneHost (matched on a
    /// label boundary: "corvane.com" trusts "corvane.com" and "a.corvane.com").
    std::vector<std::string> corvaneDomainSuffixes { "corvane.com", "corvane.net" };
    /// The first part of the maker's dotted-quad addresses; -1 trusts no
    /// address (the default: no network number is reserved for the maker here).
    int corvaneNetworkNumber = -1;
    /// Host (and optional ":port") of the configuration server.
    std::string configurationServerHost = "config.corvane.com";
    /// Scheme used for the configuration server ("https"; tests use "http"
    /// against a loopback server).
    std::string configurationServerScheme = "https";
    /// The library's own user-defaults domain ("PSAltConfigFile",
    /// "DefaultViewSourceApp" live there).
    std::string userDefaultsDomain = "com.corvane.Pressmark";
    /// The terms of service and privacy pages.
    std::string termsOfServiceURL = "https://www.corvane.com/legal/print-terms.html";
    std::string privacyPolicyURL = "https://www.corvane.com/legal/privacy.html";
    /// The online service's preference pane (one path: no older-release branch).
    std::string nimbrelPreferencesPath = "/usr/share/pressmark/PreferencePanes/Nimbrel.prefPane";
    /// System facts reported to servers: product name, version and build.
    /// 10.6.8 keeps every older-release branch (Jaguar, Panther) off.
    std::string systemProductName = "Mac OS X";
    std::string systemProductVersion = "10.6.8";
    std::string systemProductBuildVersion = "10K549";
    /// Largest size a compressed answer may decompress to (bytes); beyond it
    /// decompression answers nil whatever the length hint says.
    uint64_t maximumDecompressedLength = uint64_t(256) << 20;
};

/// The current settings (a copy).
PressmarkSettings settings();
/// Replaces the settings.
void setSettings(const PressmarkSettings& settings);

} // namespace pressmark
