#pragma once

// Apache with mod_dav as a test and benchmark peer: started in the
// foreground on a free loopback port, with its configuration, pid, logs,
// locks and document root in a fresh folder under /tmp (as root Apache
// serves as www-data, or nobody, which is given the folders it writes).
// With a realm, the document root asks for Digest authentication of one
// account (mod_auth_digest, qop "auth"); without one, it is open. Extra
// directives (keep-alive, sendfile) go into the server's configuration. One
// server process by default; Apache's usual processes on request. With a
// certificate and key (a test authority's, see TestAuthority.hpp) it speaks
// https only (mod_ssl); the certificate should name both 127.0.0.1 and
// localhost, the two hosts origin() and localhostOrigin() use.
// start() answers a reason when Apache is missing or cannot start, so the
// caller can skip with it. The server is stopped and its folder removed when
// the object goes.
// Threads: confined to the thread that made it.

#include "testing/Eventually.hpp"
#include "testing/SilentProcess.hpp"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumtest {

// MD5 (RFC 1321) as 32 lowercase hexadecimal characters: enough for the
// Digest user file, with no library to link.
inline std::string md5HexForTesting(const std::string& text)
{
    static const uint32_t k[64] = { 0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
        0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e,
        0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942,
        0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244, 0x432aff97, 0xab9423a7,
        0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
        0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391 };
    static const int shifts[64] = { 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9,
        14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21 };
    std::string message = text;
    uint64_t bits = uint64_t(text.size()) * 8;
    message += char(0x80);
    while (message.size() % 64 != 56)
        message += char(0);
    for (int i = 0; i < 8; ++i)
        message += char((bits >> (8 * i)) & 0xff);
    uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + 4 * i);
            m[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            uint32_t rotated = a + f + k[i] + m[g];
            a = d;
            d = c;
            c = b;
            b += (rotated << shifts[i]) | (rotated >> (32 - shifts[i]));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : state)
        for (int i = 0; i < 4; ++i) {
            unsigned byte = (word >> (8 * i)) & 0xff;
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    return out;
}

struct ApacheDAVOptions {
    /// The Digest realm; empty leaves the document root open.
    std::string realm;
    std::string user;
    std::string password;
    /// Further configuration lines ("KeepAliveTimeout 30", "EnableSendfile On").
    std::vector<std::string> directives;
    /// One server process ("-X"); false runs Apache's usual processes in the
    /// foreground ("-DFOREGROUND").
    bool singleProcess = true;
    /// PEM files of the server's certificate and key; empty serves plain http.
    std::string tlsCertificateFile {};
    std::string tlsKeyFile {};
};

class ApacheDAVServer {
public:
    explicit ApacheDAVServer(ApacheDAVOptions options = {}) : options_(std::move(options)) { }
    ApacheDAVServer(const ApacheDAVServer&) = delete;
    ApacheDAVServer& operator=(const ApacheDAVServer&) = delete;
    ~ApacheDAVServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    /// Nothing when Apache runs; else why it does not.
    std::optional<std::string> start()
    {
        const std::string apache = "/usr/sbin/apache2";
        const std::string modules = "/usr/lib/apache2/modules";
        if (::access(apache.c_str(), X_OK) != 0 || ::access((modules + "/mod_dav_fs.so").c_str(), R_OK) != 0)
            return "Apache with mod_dav is not installed";
        if (tls() && ::access((modules + "/mod_ssl.so").c_str(), R_OK) != 0)
            return "Apache's mod_ssl is not installed";
        // Under /tmp: as root, Apache's user must reach the folder, and a
        // test's own temporary folder is private.
        std::string pattern = "/tmp/lum-dav-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return "no temporary folder";
        folder_ = pattern;
        www_ = folder_ + "/www";
        std::filesystem::create_directories(www_ + "/upload");
        std::filesystem::create_directories(folder_ + "/lock");
        bool digest = !options_.realm.empty();
        if (digest)
            std::ofstream(folder_ + "/digest.users")
                << options_.user << ":" << options_.realm << ":"
                << md5HexForTesting(options_.user + ":" + options_.realm + ":" + options_.password) << "\n";
        std::string userLines;
        if (::geteuid() == 0) {
            const passwd* account = ::getpwnam("www-data");
            if (!account)
                account = ::getpwnam("nobody");
            if (!account)
                return "no unprivileged account for Apache";
            userLines = "User #" + std::to_string(account->pw_uid) + "\nGroup #" + std::to_string(account->pw_gid) + "\n";
            ::chmod(folder_.c_str(), 0711);
            for (const std::string& path : { www_, www_ + "/upload", folder_ + "/lock" })
                if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
                    return "cannot hand the upload folder to Apache's user";
            if (digest)
                ::chmod((folder_ + "/digest.users").c_str(), 0644);
        }
        port_ = freeLoopbackPort();
        std::ofstream config(folder_ + "/httpd.conf");
        config << "ServerRoot \"" << folder_ << "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" << port_ << "\n"
               << "PidFile \"" << folder_ << "/httpd.pid\"\nDefaultRuntimeDir \"" << folder_ << "\"\n"
               << "Mutex file:" << folder_ << "/lock default\nErrorLog \"" << folder_ << "/error.log\"\n"
               << "LogLevel warn\n" << userLines
               << "CustomLog \"" << folder_ << "/access.log\" \"%m %U %>s\"\n";
        for (const std::string& directive : options_.directives)
            config << directive << "\n";
        std::vector<const char*> loaded = { "mpm_event", "authz_core", "dav", "dav_fs" };
        if (digest)
            loaded.insert(loaded.end(), { "authn_core", "authn_file", "authz_user", "auth_digest" });
        if (tls())
            loaded.insert(loaded.end(), { "socache_shmcb", "ssl" });
        for (const char* module : loaded)
            config << "LoadModule " << module << "_module \"" << modules << "/mod_" << module << ".so\"\n";
        // Every request over TLS; the key is read while Apache is still root.
        if (tls())
            config << "SSLEngine on\nSSLCertificateFile \"" << options_.tlsCertificateFile << "\"\n"
                   << "SSLCertificateKeyFile \"" << options_.tlsKeyFile << "\"\n"
                   << "SSLSessionCache \"shmcb:" << folder_ << "/ssl_scache(512000)\"\n";
        config << "DavLockDB \"" << folder_ << "/lock/DavLock\"\nDocumentRoot \"" << www_ << "\"\n"
               << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
               << "<Directory \"" << www_ << "\">\n  AllowOverride None\n  Dav On\n";
        if (digest)
            config << "  AuthType Digest\n  AuthName \"" << options_.realm << "\"\n  AuthDigestProvider file\n"
                   << "  AuthUserFile \"" << folder_ << "/digest.users\"\n  Require valid-user\n";
        else
            config << "  Require all granted\n";
        config << "</Directory>\n";
        config.close();

        std::vector<std::string> argv
            = { apache, "-f", folder_ + "/httpd.conf", options_.singleProcess ? "-X" : "-DFOREGROUND" };
        pid_ = spawnSilently(std::move(argv));
        if (pid_ < 0)
            return "Apache could not start";
        bool exited = false;
        bool ready = eventually(
            [&] {
                int status = 0;
                if (!exited && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited = true;
                    pid_ = -1;
                }
                return exited || portAccepts(port_);
            },
            std::chrono::seconds(60));
        if (exited || !ready)
            return "Apache did not start: " + errorLog();
        return std::nullopt;
    }

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" ("https://" over TLS).
    std::string origin() const { return scheme() + "://127.0.0.1:" + std::to_string(port_); }
    /// "http://localhost:<port>" ("https://" over TLS).
    std::string localhostOrigin() const { return scheme() + "://localhost:" + std::to_string(port_); }
    bool tls() const { return !options_.tlsCertificateFile.empty(); }
    std::string url(const std::string& path) const { return origin() + path; }
    /// Where the server keeps what is put below "/" (it has an "upload" folder).
    const std::string& documentRoot() const { return www_; }
    /// The server's own folder (outside the document root).
    const std::string& folder() const { return folder_; }
    /// One line per answered request: "<method> <path> <status>" (written
    /// once the answer went out, so a reader may have to wait for a line).
    std::string accessLog() const
    {
        std::ifstream in(folder_ + "/access.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string errorLog() const
    {
        std::ifstream in(folder_ + "/error.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int freeLoopbackPort()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        return ntohs(address.sin_port);
    }

private:
    std::string scheme() const { return tls() ? "https" : "http"; }

    static bool portAccepts(int port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    ApacheDAVOptions options_;
    std::string folder_;
    std::string www_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace lumtest
