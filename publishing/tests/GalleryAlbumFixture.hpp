#pragma once
// Test support for the gallery plug-in's album work: the fake's account
// signed in, a plug-in with its session and gallery path, a host album and
// operation, and readers of the fake's stored properties.
// Threads: the fixture is used from the test's thread; plug-in work runs on
// the sender thread (synchronous requests wait there).

#include "TruthFixture.hpp"

#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishhost/MemoryHost.hpp"

#include "testing/SilentProcess.hpp"

#include <sys/wait.h>

#include <fstream>

namespace albumtest {

class GalleryAlbums : public truthtest::TruthManager {
protected:
    void SetUp() override
    {
        truthtest::TruthManager::SetUp();
        if (IsSkipped())
            return;
        savedEndpoints_ = sv::serviceEndpoints();
        sv::setServiceEndpoints({ fnd::String(fake_.origin() + "/account/v1"), fnd::String(fake_.origin() + "/signup") });
        world_.member(fake_.user());
        world_.systemPassword(fake_.user(), fake_.password());
        KVWNimbrelPlugin::setNimbrelUtils(utils_.get());
        plugin_ = signedIn();
    }
    void TearDown() override
    {
        if (savedEndpoints_)
            sv::setServiceEndpoints(*savedEndpoints_);
        KVWNimbrelPlugin::setNimbrelUtils(nullptr);
        truthtest::TruthManager::TearDown();
    }
    /// A plug-in signed in with a session, its gallery path set and an operation of `mode`.
    fnd::Ref<KVWNimbrelPlugin> signedIn(int64_t mode = 0, phost::MemoryHost* host = nullptr)
    {
        auto plugin = fnd::make<KVWNimbrelPlugin>();
        EXPECT_TRUE((host ? *host : *world_.host).initPlugin(*plugin));
        auto operation = phost::MemoryOperation::create(mode);
        operations_.push_back(operation);
        plugin->setParentOperation(operation.get());
        plugin->setUsername(fnd::String(fake_.user()), fnd::String(fake_.password()));
        bool made = false;
        EXPECT_TRUE(sender_.run([&] { made = plugin->initSession(); }));
        EXPECT_TRUE(made);
        plugin->setPath(utils_->galleryUploadPath());
        plugin->setFolderNumberSeed(7);
        return plugin;
    }
    /// A host whose identifiers are compared without regard to case.
    fnd::Ref<phost::MemoryHost> caseInsensitiveHost()
    {
        phost::MemoryHost::Settings settings;
        settings.uidsAreCaseInsensitive = true;
        return phost::MemoryHost::create(settings, keychain::Keychain::open(fnd::String(gallerytest::uniquePath("ci.keychain"))));
    }
    /// Writes a JPEG of the size with ImageMagick; empty when the tool is missing.
    static std::string jpeg(const std::string& name, int width, int height)
    {
        const std::string path = gallerytest::uniquePath(name);
        pid_t pid = lumtest::spawnSilently({ "convert", "-size", std::to_string(width) + "x" + std::to_string(height), "xc:#3366cc", path });
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {};
        return path;
    }
    /// Carries out all pending work on the sender thread; the first error.
    fnd::Ref<fnd::Error> overlay(KVWNimbrelPlugin& plugin)
    {
        fnd::Ref<fnd::Error> error;
        EXPECT_TRUE(sender_.run([&] {
            for (int round = 0; round < 4 && plugin.hasPendingOperations(false) && !error; ++round)
                error = plugin.processPendingOperations(false);
        }));
        return error;
    }
    /// A local album with a UID and, when given, a source UID.
    static fnd::Ref<phost::MemoryAlbum> localAlbum(const char* uid, const char* source = nullptr)
    {
        auto album = phost::MemoryAlbum::create();
        album->photoDBLocalProperties()->setObject(fnd::Value(fnd::String(uid)), fnd::String(KVWPublishSetUIDKey));
        if (source)
            album->photoDBLocalProperties()->setObject(fnd::Value(fnd::String(source)), fnd::String(KVWPublicationSourceUIDKey));
        return album;
    }
    bool read(KVWNimbrelPlugin& plugin, phost::MemoryAlbum& distant, phost::MemoryAlbum& local)
    {
        bool answer = false;
        EXPECT_TRUE(sender_.run([&] { answer = plugin.readDistantAlbumIntoDB(distant, local); }));
        return answer;
    }
    /// The gallery folder's path in the account's storage.
    std::string gallery() const { return std::string(utils_->galleryUploadPath().utf8()); }
    /// Writes a resource's side-car: properties by namespace (JSON text of an object).
    void sidecar(const std::string& storagePath, const std::string& properties, bool folder = true)
    {
        std::filesystem::create_directories(local(storagePath));
        const std::string file = folder ? local(storagePath) + "/.props.json" : local(storagePath) + ".props.json";
        std::ofstream(file) << "{\"guid\": \"G\", \"properties\": " << properties << "}";
    }
    /// A stored property of a resource, or nothing.
    std::optional<std::string> stored(const std::string& storagePath, const std::string& nameSpace, const std::string& name) const
    {
        std::ifstream in(local(storagePath) + "/.props.json");
        if (!in)
            return std::nullopt;
        auto json = nlohmann::json::parse(in, nullptr, false);
        if (json.is_discarded() || !json.contains("properties") || !json["properties"].contains(nameSpace)
            || !json["properties"][nameSpace].contains(name))
            return std::nullopt;
        auto& value = json["properties"][nameSpace][name];
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    std::optional<std::string> storedN(const std::string& path, const std::string& name) const
    {
        return stored(path, "urn:nimbrel:property", name);
    }
    std::optional<std::string> storedP(const std::string& path, const std::string& name) const
    {
        return stored(path, "urn:pixora:property", name);
    }
    /// The requests of the fake with this method.
    std::vector<nlohmann::json> requestsWithMethod(const std::string& method) const
    {
        std::vector<nlohmann::json> out;
        for (auto& line : truthtest::lines(fake_.requests()))
            if (line["method"] == method)
                out.push_back(line);
        return out;
    }

    std::optional<sv::ServiceEndpoints> savedEndpoints_;
    std::vector<fnd::Ref<phost::MemoryOperation>> operations_;
    fnd::Ref<KVWNimbrelPlugin> plugin_;
};

} // namespace albumtest
