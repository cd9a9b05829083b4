#pragma once

// The gallery service fake (gallery_fake.py) as a test peer: a throwaway
// authority and certificate for 127.0.0.1 and localhost, a root folder the
// test fills (www/ for static files, tree/ for the account's storage), the
// fake started on a free loopback port over TLS with Digest for one account.
// start() answers a reason when python3 or openssl is missing, so the caller
// can skip. The process is stopped and the folder removed when the object goes.
// Threads: confined to the thread that made it.

#include "testing/TestAuthority.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_ >= 0)
            ::close(output_);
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
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::string("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return std::string("python3 missing");
        }
        output_ = fds[0];
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            pollfd p { output_, POLLIN, 0 };
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return std::string("the gallery fake did not start");
            char buffer[128];
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return std::string("the gallery fake exited");
            line.append(buffer, size_t(n));
        }
        if (line.rfind("PORT ", 0) != 0)
            return std::string("the gallery fake did not announce its port");
        port_ = std::stoi(line.substr(5));
        return std::nullopt;
    }

    int port() const { return port_; }
    std::string host() const { return bind_ + ":" + std::to_string(port_); }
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
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

} // namespace lumtest
