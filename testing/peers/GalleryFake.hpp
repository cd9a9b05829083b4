#pragma once

// The gallery service fake (gallery_fake.py) as a test peer: a throwaway
// authority and certificate for 127.0.0.1 and localhost, a root folder the
// test fills (www/ for static files, tree/ for the account's storage), the
// fake started on a free loopback port over TLS with Digest for one account.
// start() answers a reason when python3 or openssl is missing, so the caller
// can skip. The process is stopped and the folder removed when the object goes.
// Threads: confined to the thread that made it.

#include "testing/PeerProcess.hpp"
#include "testing/TestAuthority.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumtest {

#ifndef LUM_GALLERY_FAKE
#define LUM_GALLERY_FAKE "testing/peers/gallery_fake.py"
#endif

class GalleryFake {
public:
    GalleryFake(std::string user = "alice", std::string password = "wonder land", std::string bind = "127.0.0.1")
        : user_(std::move(user)), password_(std::move(password)), bind_(std::move(bind))
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/gallery-fake-XXXXXX";
        root_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root_ + "/www");
        std::filesystem::create_directories(root_ + "/tree");
        std::filesystem::create_directories(root_ + "/tls");
    }
    GalleryFake(const GalleryFake&) = delete;
    GalleryFake& operator=(const GalleryFake&) = delete;
    ~GalleryFake()
    {
        process_.stop(); // before its folder goes
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    /// Starts the fake; a reason when it cannot. `extra` goes to its command line.
    std::optional<std::string> start(const std::vector<std::string>& extra = {})
    {
        if (auto reason = authority_.make(root_ + "/tls", "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"))
            return reason;
        // The password reaches the fake through a file, never its command line.
        std::ofstream(root_ + "/tls/password") << password_;
        std::vector<std::string> argv = { "python3", LUM_GALLERY_FAKE, "--root", root_, "--cert",
            authority_.serverCertificateFile(), "--key", authority_.serverKeyFile(), "--user", user_, "--password-file",
            root_ + "/tls/password", "--bind", bind_ };
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!process_.start(argv, true))
            return std::string("the gallery fake did not start (python3 missing?) or announced no port");
        return std::nullopt;
    }

    int port() const { return process_.port(); }
    std::string host() const { return bind_ + ":" + std::to_string(port()); }
    std::string origin() const { return "https://" + host(); }
    const std::string& root() const { return root_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    /// What NET_EXTRA_CA_FILE must name for clients to trust the fake.
    std::string certificateAuthorityFile() const { return authority_.certificateAuthorityFile(); }

    /// Writes a file under www/ (the static part), made with its folders.
    void writeStatic(const std::string& path, const std::string& content) const { write(root_ + "/www" + path, content); }
    /// Writes a file under tree/ (the account's storage).
    void writeTree(const std::string& path, const std::string& content) const { write(root_ + "/tree" + path, content); }

    /// The request log, one JSON object a line.
    std::string requests() const
    {
        std::ifstream in(root_ + "/requests.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void clearRequests() const
    {
        std::filesystem::remove(root_ + "/requests.log");
        std::filesystem::remove(root_ + "/arrivals.log");
    }
    /// The requests as they arrived (method, path, Content-Range), one JSON
    /// object a line, written before any answer.
    std::string arrivals() const
    {
        std::ifstream in(root_ + "/arrivals.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static void write(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string user_;
    std::string password_;
    std::string bind_;
    std::string root_;
    TestAuthority authority_;
    PeerProcess process_;
};

} // namespace lumtest
