/*
 * Gives each file test a private folder and puts the process environment back afterwards. SetUp
 * makes the folder, remembers four variables and points them into it; TearDown restores them and
 * deletes the folder. In between, at() turns relative names into paths below root, and the two
 * helpers that create items build on it. The environment belongs to the whole process, so tests
 * using this fixture must not run side by side in one process.
 */
#pragma once
// A fresh folder per test with HOME and the XDG folders moved inside it, so
// the file tests never touch the real home folder; helpers to make files.

#include "fnd/FileManager.hpp"
#include "fnd/Path.hpp"
#include "fnd/String.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

class FilesTempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = fnd::FileManager::defaultManager().temporaryDirectory().str() + "/helvick-files-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp needs a terminated string that it can write to, as it replaces the X characters
        // in place.
        buffer.push_back('\0');
        ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
        // The temporary folder may itself be reached through a link. Resolving it here lets tests
        // compare their paths with resolved ones for equality.
        root = fnd::path::resolvingSymlinks(fnd::String(buffer.data()));
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" }) {
            const char* old = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so that
            // TearDown can unset it again.
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        home = at("home");
        fnd::FileManager::defaultManager().createDirectoryAtPath(home, true);
        ::setenv("HOME", home.str().c_str(), 1);
        ::setenv("XDG_DATA_HOME", at("home/.local/share").str().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", at("home/.config").str().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", at("home/.cache").str().c_str(), 1);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fnd::FileManager::defaultManager().removeItemAtPath(root);
    }

    fnd::String at(const char* relative) const { return fnd::path::appendingPathComponent(root, relative); }

    /// Writes `contents` at the relative path, making its folders.
    fnd::String writeFile(const char* relative, const std::string& contents = std::string())
    {
        const fnd::String path = at(relative);
        fnd::FileManager::defaultManager().createDirectoryAtPath(fnd::path::deletingLastPathComponent(path), true);
        // The stream is a temporary and closes at the end of this statement, so the contents are
        // written before the path is returned. An existing file is overwritten.
        std::ofstream(path.str(), std::ios::binary) << contents;
        return path;
    }

    fnd::String makeFolder(const char* relative)
    {
        const fnd::String path = at(relative);
        fnd::FileManager::defaultManager().createDirectoryAtPath(path, true);
        return path;
    }

    fnd::String root;
    fnd::String home;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
