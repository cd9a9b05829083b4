#pragma once

// The social services' REST fake (social_rest_fake.py) as a test peer: a
// throwaway authority and certificate for 127.0.0.1, 127.0.0.2 and localhost,
// a root folder for its request log and saved POST bodies, the fake started
// on a free loopback port over TLS with throwaway application keys handed
// over in a file (never on its command line). start() answers a reason when
// python3 or openssl is missing, so the caller can skip. The process is
// stopped and the folder removed when the object goes.
// Threads: confined to the thread that made it.

#include "testing/PeerProcess.hpp"
#include "testing/TestAuthority.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumtest {

#ifndef LUM_SOCIAL_REST_FAKE
#define LUM_SOCIAL_REST_FAKE "testing/peers/social_rest_fake.py"
#endif

class SocialRestFake {
public:
    SocialRestFake(std::string apiKey = "test-api-key", std::string secret = "test-app-secret", std::string bind = "127.0.0.1")
        : apiKey_(std::move(apiKey)), secret_(std::move(secret)), bind_(std::move(bind))
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/social-fake-XXXXXX";
        root_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root_ + "/tls");
    }
    SocialRestFake(const SocialRestFake&) = delete;
    SocialRestFake& operator=(const SocialRestFake&) = delete;
    ~SocialRestFake()
    {
        process_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    /// Starts the fake; a reason when it cannot.
    std::optional<std::string> start()
    {
        if (auto reason = authority_.make(root_ + "/tls", "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"))
            return reason;
        std::ofstream(root_ + "/tls/keys") << apiKey_ << "\n" << secret_ << "\n";
        if (!process_.start({ "python3", LUM_SOCIAL_REST_FAKE, "--root", root_, "--cert", authority_.serverCertificateFile(),
                                "--key", authority_.serverKeyFile(), "--secrets-file", root_ + "/tls/keys", "--bind", bind_ },
                true))
            return std::string("the social REST fake did not start (python3 missing?)");
        return std::nullopt;
    }

    int port() const { return process_.port(); }
    /// host:port, the form the plug-ins' host settings take.
    std::string host() const { return bind_ + ":" + std::to_string(port()); }
    std::string origin() const { return "https://" + host(); }
    const std::string& root() const { return root_; }
    const std::string& apiKey() const { return apiKey_; }
    const std::string& secret() const { return secret_; }
    /// What NET_EXTRA_CA_FILE must name for clients to trust the fake.
    std::string certificateAuthorityFile() const { return authority_.certificateAuthorityFile(); }

    /// The request log, one JSON object a line.
    std::string requests() const { return read(root_ + "/requests.log"); }
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(requests());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void clearRequests() const { std::filesystem::remove(root_ + "/requests.log"); }
    /// The bytes of the n-th POST body the fake received (from 1).
    std::string body(int n) const { return read(root_ + "/bodies/" + std::to_string(n) + ".bin"); }

private:
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string apiKey_;
    std::string secret_;
    std::string bind_;
    std::string root_;
    TestAuthority authority_;
    PeerProcess process_;
};

} // namespace lumtest
