// The keychain store: items, statuses, modes, tampering, two writers and kills.

#include "keychain/Keychain.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class KeychainStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kctest-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        ::chmod(folder_.c_str(), 0700);
        path_ = folder_ + "/test.keychain";
        keyPath_ = keychain::Keychain::keyPathForStore(fnd::String(path_)).str();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder_);
        std::filesystem::remove(keyPath_);
    }

    static std::span<const uint8_t> bytes(const std::string& text)
    {
        return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }
    static std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string folder_;
    std::string path_;
    std::string keyPath_;
};

TEST_F(KeychainStore, AddFindDeleteWithThePlatformsStatuses)
{
    keychain::OSStatus status = -1;
    auto kc = keychain::Keychain::open(fnd::String(path_), &status);
    ASSERT_TRUE(kc) << status;
    EXPECT_EQ(kc->addGenericPassword("RezIrazuvav", "RuzOravu", bytes("42+token")), keychain::errSecSuccess);
    EXPECT_EQ(kc->addGenericPassword("RezIrazuvav", "RuzOravu", bytes("other")), keychain::errSecDuplicateItem);
    EXPECT_EQ(keychain::errSecDuplicateItem, -25299);
    EXPECT_EQ(kc->addGenericPassword("RezIrazuvavDevelopment", "RuzOravu", bytes("dev")), keychain::errSecSuccess);
    std::vector<uint8_t> data;
    EXPECT_EQ(kc->findGenericPassword("RezIrazuvav", "RuzOravu", &data), keychain::errSecSuccess);
    EXPECT_EQ(std::string(data.begin(), data.end()), "42+token");
    EXPECT_EQ(kc->findGenericPassword("RezIrazuvav", "nobody", &data), keychain::errSecItemNotFound);
    EXPECT_EQ(kc->deleteGenericPassword("RezIrazuvav", "RuzOravu"), keychain::errSecSuccess);
    EXPECT_EQ(kc->deleteGenericPassword("RezIrazuvav", "RuzOravu"), keychain::errSecItemNotFound);
    EXPECT_EQ(kc->findGenericPassword("RezIrazuvavDevelopment", "RuzOravu", &data), keychain::errSecSuccess);

    // Modes: folders 0700, store and key file 0600; the secret is not in the
    // file, and the key is not in the store's folder.
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(path_), 0600u);
    ASSERT_FALSE(keyPath_.empty());
    EXPECT_EQ(modeOf(keyPath_), 0600u);
    EXPECT_EQ(modeOf(std::filesystem::path(keyPath_).parent_path().string()), 0700u);
    EXPECT_NE(std::filesystem::path(keyPath_).parent_path(), std::filesystem::path(folder_));
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_NE(entry.path().extension(), ".key") << entry.path();
    EXPECT_EQ(contents(path_).find("dev"), std::string::npos);

    // Another opening (another process would do the same) reads the same items.
    auto again = keychain::Keychain::open(fnd::String(path_));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->findGenericPassword("RezIrazuvavDevelopment", "RuzOravu", &data), keychain::errSecSuccess);
    EXPECT_EQ(std::string(data.begin(), data.end()), "dev");
}

TEST_F(KeychainStore, TamperedOrTruncatedFilesAreErrorsAndStayUntouched)
{
    auto kc = keychain::Keychain::open(fnd::String(path_));
    ASSERT_TRUE(kc);
    ASSERT_EQ(kc->addGenericPassword("s", "a", bytes("secret")), keychain::errSecSuccess);
    const std::string original = contents(path_);
    struct Case {
        const char* label;
        std::string bytes;
    };
    std::string flipped = original;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string flippedNonce = original;
    flippedNonce[9] ^= 0x80;
    const Case cases[] = {
        { "one flipped byte", flipped },
        { "flipped nonce (associated data)", flippedNonce },
        { "truncated", original.substr(0, original.size() - 5) },
        { "header only", original.substr(0, 20) },
        { "empty", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        { std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.bytes; }
        std::vector<uint8_t> data;
        EXPECT_EQ(kc->findGenericPassword("s", "a", &data), keychain::errSecDecode);
        EXPECT_EQ(kc->addGenericPassword("t", "b", bytes("x")), keychain::errSecDecode);
        EXPECT_EQ(contents(path_), c.bytes); // never silently reset
    }
    // A store without its key is not replaced.
    { std::ofstream(path_, std::ios::binary | std::ios::trunc) << original; }
    std::filesystem::remove(keyPath_);
    keychain::OSStatus status = 0;
    EXPECT_FALSE(keychain::Keychain::open(fnd::String(path_), &status));
    EXPECT_EQ(status, keychain::errSecInvalidKeychain);
    EXPECT_EQ(contents(path_), original);
}

TEST_F(KeychainStore, OpenModesAreRefusedAndAHostKeyWorks)
{
    ::chmod(folder_.c_str(), 0755);
    keychain::OSStatus status = 0;
    EXPECT_FALSE(keychain::Keychain::open(fnd::String(path_), &status));
    EXPECT_EQ(status, keychain::errSecInvalidKeychain);
    ::chmod(folder_.c_str(), 0700);

    std::array<uint8_t, 32> key {};
    key.fill(7);
    auto kc = keychain::Keychain::open(fnd::String(path_), key);
    ASSERT_TRUE(kc);
    ASSERT_EQ(kc->addGenericPassword("s", "a", bytes("v")), keychain::errSecSuccess);
    ::chmod(path_.c_str(), 0644);
    EXPECT_EQ(kc->findGenericPassword("s", "a", nullptr), keychain::errSecInvalidKeychain);
    ::chmod(path_.c_str(), 0600);
    key.fill(8);
    auto wrongKey = keychain::Keychain::open(fnd::String(path_), key);
    EXPECT_EQ(wrongKey->findGenericPassword("s", "a", nullptr), keychain::errSecDecode);
}

TEST_F(KeychainStore, TwoProcessesAddingAHundredItemsEachEndWithTwoHundred)
{
    ASSERT_TRUE(keychain::Keychain::open(fnd::String(path_))); // key made once, before the writers
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            auto kc = keychain::Keychain::open(fnd::String(path_));
            int failures = kc ? 0 : 1;
            for (int i = 0; kc && i < 100; ++i) {
                std::string account = "p" + std::to_string(c) + "-" + std::to_string(i);
                failures += kc->addGenericPassword("svc", fnd::String(account), bytes(account)) != keychain::errSecSuccess;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    size_t count = 0;
    EXPECT_EQ(keychain::Keychain::open(fnd::String(path_))->count(&count), keychain::errSecSuccess);
    EXPECT_EQ(count, 200u);
}

// What a kill can leave behind: an empty key file (a writer that made the key
// at its final name and was killed before writing it), a key temporary and a
// store temporary. None of them stops the keychain; the temporaries go at the
// next write.
TEST_F(KeychainStore, WhatAKillLeavesBehindIsRepairedOrRemoved)
{
    std::filesystem::create_directories(std::filesystem::path(keyPath_).parent_path());
    ::chmod(std::filesystem::path(keyPath_).parent_path().c_str(), 0700);
    { std::ofstream(keyPath_, std::ios::binary); }
    ::chmod(keyPath_.c_str(), 0600);
    { std::ofstream(keyPath_ + ".Ab12Cd", std::ios::binary) << "partial"; }
    { std::ofstream(path_ + ".key.Ab12Cd", std::ios::binary) << "an earlier version's partial key"; }
    { std::ofstream(path_ + ".Zz9876", std::ios::binary) << "an older sealed store"; }
    keychain::OSStatus status = -1;
    auto kc = keychain::Keychain::open(fnd::String(path_), &status);
    ASSERT_TRUE(kc) << status;
    EXPECT_EQ(std::filesystem::file_size(keyPath_), 32u);
    EXPECT_FALSE(std::filesystem::exists(keyPath_ + ".Ab12Cd"));
    ASSERT_EQ(kc->addGenericPassword("s", "a", bytes("v")), keychain::errSecSuccess);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string> { "test.keychain", "test.keychain.lock" }));
    // An empty key of an existing store is damage, not a new keychain.
    { std::ofstream(keyPath_, std::ios::binary | std::ios::trunc); }
    EXPECT_FALSE(keychain::Keychain::open(fnd::String(path_), &status));
    EXPECT_EQ(status, keychain::errSecDecode);
}

// A key an earlier version kept beside its store moves into the key folder:
// the store still opens with it, and its folder no longer holds a key.
TEST_F(KeychainStore, AKeyBesideItsStoreMovesIntoTheKeyFolder)
{
    {
        auto kc = keychain::Keychain::open(fnd::String(path_));
        ASSERT_TRUE(kc);
        ASSERT_EQ(kc->addGenericPassword("s", "a", bytes("kept")), keychain::errSecSuccess);
    }
    const std::string key = contents(keyPath_);
    ASSERT_EQ(key.size(), 32u);
    std::filesystem::rename(keyPath_, path_ + ".key");
    keychain::OSStatus status = -1;
    auto kc = keychain::Keychain::open(fnd::String(path_), &status);
    ASSERT_TRUE(kc) << status;
    std::vector<uint8_t> data;
    EXPECT_EQ(kc->findGenericPassword("s", "a", &data), keychain::errSecSuccess);
    EXPECT_EQ(std::string(data.begin(), data.end()), "kept");
    EXPECT_FALSE(std::filesystem::exists(path_ + ".key"));
    EXPECT_EQ(contents(keyPath_), key);
    EXPECT_EQ(modeOf(keyPath_), 0600u);
}

// Runs `body` in a child process once the write end of `release` is closed
// everywhere; the child's id.
template<class F>
pid_t inChild(F body, const int (&release)[2])
{
    pid_t child = ::fork();
    if (child == 0) {
        ::close(release[1]);
        char c;
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) { }
        ::_exit(body());
    }
    return child;
}

int exitCodeOf(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// 200 new keychains, each made by a child killed at a seeded random moment
// of its first open and first write: every one opens afterwards.
TEST_F(KeychainStore, NewKeychainsSurviveKillsDuringCreation)
{
    uint32_t seed = 54;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::string path = folder_ + "/k" + std::to_string(round) + ".keychain";
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(started[0]);
            ::close(started[1]);  // the parent's read returns: the child runs
            auto kc = keychain::Keychain::open(fnd::String(path));
            ::_exit(kc && kc->addGenericPassword("s", "a", bytes("v")) == keychain::errSecSuccess ? 0 : 1);
        }
        ::close(started[1]);
        char c;
        while (::read(started[0], &c, 1) < 0 && errno == EINTR) { }
        ::close(started[0]);
        seed = seed * 1103515245u + 12345u;
        ::usleep((seed >> 8) % 3000);  // where the kill lands, not an ordering
        ::kill(child, SIGKILL);
        const int code = exitCodeOf(child);
        keychain::OSStatus status = -1;
        auto kc = keychain::Keychain::open(fnd::String(path), &status);
        ASSERT_TRUE(kc) << "status " << status << ", child " << code;
        std::vector<uint8_t> data;
        const keychain::OSStatus found = kc->findGenericPassword("s", "a", &data);
        EXPECT_TRUE(found == keychain::errSecSuccess || found == keychain::errSecItemNotFound) << found;
        if (code == 0)
            EXPECT_EQ(found, keychain::errSecSuccess);
        EXPECT_EQ(kc->addGenericPassword("s", "b", bytes("w")), keychain::errSecSuccess);
    }
}

// 200 rounds of two processes opening one new keychain at once: both open it
// with the same key, and each one's item is there afterwards.
TEST_F(KeychainStore, TwoFirstOpensAtOnceShareOneKey)
{
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::string path = folder_ + "/c" + std::to_string(round) + ".keychain";
        int release[2];
        ASSERT_EQ(::pipe(release), 0);
        pid_t children[2];
        for (int c = 0; c < 2; ++c)
            children[c] = inChild(
                [&, c] {
                    auto kc = keychain::Keychain::open(fnd::String(path));
                    return kc && kc->addGenericPassword("s", fnd::String("a" + std::to_string(c)), bytes("v"))
                            == keychain::errSecSuccess ? 0 : 1;
                },
                release);
        ::close(release[0]);
        ::close(release[1]);  // both children start now
        for (pid_t child : children)
            EXPECT_EQ(exitCodeOf(child), 0);
        size_t count = 0;
        EXPECT_EQ(keychain::Keychain::open(fnd::String(path))->count(&count), keychain::errSecSuccess);
        EXPECT_EQ(count, 2u);
    }
}

TEST(DefaultKeychain, LivesInThePrivateDataFolder)
{
    keychain::OSStatus status = -1;
    auto kc = keychain::Keychain::defaultKeychain(&status);
    ASSERT_TRUE(kc) << status;
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    EXPECT_EQ(kc->path().str(), std::string(data) + "/keychains/login.keychain");
    // The default keychain lasts for the process: each run adds an item of its own.
    static int round = 0;
    EXPECT_EQ(kc->addGenericPassword("svc", "acct" + std::to_string(++round), {}), keychain::errSecSuccess);
}

} // namespace
