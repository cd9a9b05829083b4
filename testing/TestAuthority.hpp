#pragma once

// A throwaway certificate authority for tests that speak TLS to their own
// loopback servers: openssl makes the authority ("ca.pem", "ca.key") and one
// server certificate ("server.pem", "server.key") signed by it, all in a
// folder the test owns. The client trusts the authority through
// NET_EXTRA_CA_FILE; nothing is added to the system store.
// make() answers a reason when openssl is missing or fails, so the caller
// can skip with it.
// Threads: confined to the thread that made it.

#include "testing/SilentProcess.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace lumtest {

class TestAuthority {
public:
    /// The authority and a server certificate in `folder` (which exists).
    /// `subjectAltNames` is openssl's form: "DNS:localhost,IP:127.0.0.1".
    std::optional<std::string> make(const std::string& folder, const std::string& subjectAltNames)
    {
        folder_ = folder;
        std::ofstream(file("server.ext")) << "subjectAltName=" << subjectAltNames << "\n";
        const std::vector<std::vector<std::string>> steps = {
            { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file("ca.key"), "-out", certificateAuthorityFile(),
                "-days", "2", "-subj", "/CN=LumTestCA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign" },
            { "req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKeyFile(), "-out", file("server.csr"), "-subj",
                "/CN=localhost" },
            { "x509", "-req", "-in", file("server.csr"), "-CA", certificateAuthorityFile(), "-CAkey", file("ca.key"),
                "-CAcreateserial", "-out", serverCertificateFile(), "-days", "2", "-extfile", file("server.ext") },
        };
        for (const auto& step : steps)
            if (!runOpenSSL(step))
                return "openssl could not make the test authority";
        return std::nullopt;
    }

    /// The authority's certificate (PEM): what NET_EXTRA_CA_FILE names.
    std::string certificateAuthorityFile() const { return file("ca.pem"); }
    std::string serverCertificateFile() const { return file("server.pem"); }
    std::string serverKeyFile() const { return file("server.key"); }

private:
    std::string file(const std::string& leaf) const { return folder_ + "/" + leaf; }

    // openssl with its output silenced; true when it exits with 0.
    static bool runOpenSSL(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), "openssl");
        pid_t pid = spawnSilently(std::move(argv));
        if (pid < 0)
            return false;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string folder_;
};

} // namespace lumtest
