#pragma once
// Test support for the truth manager and its users: the gallery fake over
// TLS, utilities whose hosts are the fake, the manager pointed at them, a
// core-services thread to send from, and readers of the fake's request log.
// Threads: the fixture is used from the test's thread.

#include "GalleryTestSupport.hpp"
#include "GalleryThreads.hpp"

#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"

#include "fnd/Error.hpp"
#include "net/NetSettings.hpp"
#include "svkit/MemberAccount.hpp"
#include "testing/peers/GalleryFake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace truthtest {

inline std::vector<nlohmann::json> lines(const std::string& text)
{
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

inline std::vector<nlohmann::json> listings(const lumtest::GalleryFake& fake)
{
    std::vector<nlohmann::json> out;
    for (auto& line : lines(fake.requests()))
        if (line["query"].get<std::string>().find("webdav-method=TRUTHGET") != std::string::npos && line["status"] != 401)
            out.push_back(line);
    return out;
}

inline size_t truthWorkers()
{
    size_t count = 0;
    auto list = XTThread::threadList();
    for (const auto& value : *list)
        if (auto thread = value.as<XTThread>(); thread && thread->name() == fnd::String("KVWSkyvaultTruthManager")
            && thread->isRunning())
            ++count;
    return count;
}

class TruthManager : public ::testing::Test {
protected:
    virtual std::vector<std::string> fakeArguments() const { return {}; }
    void SetUp() override
    {
        if (auto reason = fake_.start(fakeArguments()))
            GTEST_SKIP() << *reason;
        ::setenv(net::kExtraCAFileVariable.data(), fake_.certificateAuthorityFile().c_str(), 1);
        std::filesystem::create_directories(fake_.root() + "/tree/alice");
        world_.configurationFile(fnd::Dictionary::create({ { "web.host", "127.0.0.1" }, { "pub.host", "127.0.0.1" },
            { "share.host", "127.0.0.1" }, { "pub.port", fake_.port() }, { "share.port", fake_.port() } }));
        utils_ = world_.utils();
        KVWSkyvaultTruthManager::setUtilities(utils_.get());
        KVWSkyvaultTruthManager::truthManager();
    }
    void TearDown() override
    {
        // Nothing of the test's requests runs on while the next test, or the
        // process's exit, does.
        EXPECT_TRUE(KVWSkyvaultTruthManager::waitForWorkerEnd(std::chrono::seconds(60)));
        KVWSkyvaultTruthManager::setUtilities(nullptr);
        ::unsetenv(net::kExtraCAFileVariable.data());
    }

    fnd::Value account(const std::string& password = "wonder land")
    {
        return fnd::Value(sv::MemberAccount::accountWithName(fnd::String(fake_.user()), fnd::String(password), "LUMA"));
    }
    fnd::Ref<XTMessage> read(const char* path, const char* username, int64_t depth, const fnd::Value& credential)
    {
        auto m = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
        m->setValue(fnd::Value(fnd::String(path)), KVWSVTruthPathKey);
        m->setValue(fnd::Value(fnd::String(username)), KVWSVTruthUsernameKey);
        m->setValue(fnd::Value(depth), KVWSVTruthDepthKey);
        m->setValue(credential, KVWSVTruthCredentialKey);
        m->setValue(fnd::Value(fnd::String("TruthTest/1")), KVWSVTruthUserAgentKey);
        return m;
    }
    /// Sends on the test's core-services thread and waits for the answer.
    void send(const fnd::Ref<XTMessage>& message)
    {
        ASSERT_TRUE(sender_.run([message] { ASSERT_TRUE(KVWSkyvaultTruthSendSynchronously(message)); }));
    }
    /// A storage session of the fake's account, synchronous.
    fnd::Ref<sv::BrennetSession> session()
    {
        auto s = sv::BrennetSession::create(fnd::String(fake_.origin() + "/alice"), sv::Credential(fake_.user(), fake_.password()));
        s->setIsSynchronous(true);
        return s;
    }
    /// Where a storage path of the account lies in the fake's tree.
    std::string local(const std::string& path) const { return fake_.root() + "/tree/alice" + path; }
    static fnd::Ref<fnd::Error> errorOf(const XTMessage& m)
    {
        return KVWSkyvaultTruthPayloadValue(m, KVWSVTruthErrorKey).as<fnd::Error>();
    }
    static fnd::Ref<KVWSkyvaultTruthResult> resultOf(const XTMessage& m)
    {
        return KVWSkyvaultTruthPayloadValue(m, KVWSVTruthResultKey).as<KVWSkyvaultTruthResult>();
    }

    lumtest::GalleryFake fake_;
    gallerytest::World world_;
    fnd::Ref<KVWNimbrelUtilsImpl> utils_;
    gallerytest::CoreThread sender_ { "Truth Test Sender" };
};

} // namespace truthtest
