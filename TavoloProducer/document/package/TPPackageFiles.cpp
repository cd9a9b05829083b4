/*
 * Supports saving and reading a document package on disk: stored media names become file paths,
 * attribute tables are reduced to what a binary property list can hold, and files are copied or
 * linked into a package. The name checks look at text only, so a resolved path may name a file
 * that does not exist. Table cleaning is a recursion through cleaned, cleanedArray and
 * propertyListTable that builds new containers and leaves its input as it was. The disk helpers
 * collect failures in an error_code and report them through their return value.
 */
#include "TavoloProducer/document/package/TPPackageFiles.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tppackage {

bool isPackageFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::optional<fnd::String> resolvedPackagePath(const fnd::String& path, const std::string& package)
{
    const std::string_view text = path.utf8();
    if (!text.starts_with(kScheme))
        return path;
    const std::string_view name = text.substr(kScheme.size());
    if (!isPackageFileName(name)) {
        fnd::log("The package path \"%@\" does not name a file of the package's media; it is dropped", path);
        return std::nullopt;
    }
    return fnd::String((fs::path(package) / kMediaFolder / std::string(name)).string());
}

bool isSchemePath(std::string_view path)
{
    const size_t colon = path.find("://");
    return colon != std::string_view::npos && colon > 0 && path.find('/') > colon;
}

namespace {

fnd::Value cleaned(const fnd::Value& value, std::string_view key, bool& kept);

fnd::Ref<fnd::Array> cleanedArray(const fnd::Array& array, std::string_view key)
{
    auto out = fnd::Array::createMutable();
    for (size_t i = 0; i < array.count(); ++i) {
        // Has to start true, since cleaned sets it only for plain values. A nested table or list
        // therefore stays even when all its content was dropped.
        bool kept = true;
        fnd::Value item = cleaned(array.objectAtIndex(i), key, kept);
        if (kept)
            out->addObject(item);
    }
    return out;
}

fnd::Value cleaned(const fnd::Value& value, std::string_view key, bool& kept)
{
    if (auto table = value.asDictionary())
        return fnd::Value(propertyListTable(*table));
    if (auto array = value.asArray())
        return fnd::Value(cleanedArray(*array, key));
    kept = value.hasValue() && fnd::plist::isValid(value, fnd::plist::Format::Binary);
    if (!kept)
        fnd::log("The document attribute \"%@\" holds no property-list value; it is not saved", fnd::String(key));
    return value;
}

} // namespace

fnd::Ref<fnd::Dictionary> propertyListTable(const fnd::Dictionary& table)
{
    auto out = fnd::Dictionary::createMutable();
    table.forEach([&](const fnd::Value& key, const fnd::Value& value) {
        if (!key.isString())
            return true;
        bool kept = true;
        fnd::Value item = cleaned(value, key.stringValue().utf8(), kept);
        if (kept)
            out->setObject(item, key);
        return true;
    });
    return out;
}

bool copyFileVerified(const std::string& from, const std::string& to)
{
    std::error_code error;
    const auto size = fs::file_size(from, error);
    // Without an overwrite option copy_file fails on an existing target, and the branch below then
    // removes that target, so `to` must be a name not yet in use.
    if (error || !fs::copy_file(from, to, fs::copy_options::none, error) || error || fs::file_size(to, error) != size || error) {
        fs::remove(to, error);
        return false;
    }
    return true;
}

bool carryOverEntries(const std::string& previous, const std::string& destination, fnd::Ref<fnd::Error>* outError)
{
    std::error_code error;
    if (!fs::is_directory(previous, error))
        return true;
    for (auto it = fs::recursive_directory_iterator(previous, fs::directory_options::none, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), previous, error);
        if (error)
            break;
        const fs::path target = fs::path(destination) / relative;
        std::error_code exists;
        // Only this entry is skipped; the iterator still descends, so a folder present on both
        // sides gains the files it lacks.
        if (fs::symlink_status(target, exists).type() != fs::file_type::not_found)
            continue; // written by this save, or carried over already
        const auto type = it->symlink_status(error).type();
        if (type == fs::file_type::directory) {
            fs::create_directories(target, error);
        } else if (type == fs::file_type::regular) {
            // A link shares its data with the earlier package, so writing into the file in place
            // would change both. Linking fails across file systems, for example; the error is
            // cleared so that only the copy's result counts.
            fs::create_hard_link(it->path(), target, error);
            if (error) {
                error.clear();
                fs::copy_file(it->path(), target, error);
            }
        }
        // Other kinds (links, devices) are not package content and stay behind.
        if (error) {
            fnd::Error::fill(outError, fileError(error.value(), target.string(), "an entry of the earlier package could not be carried over"));
            return false;
        }
    }
    // Reached with an error when the iterator could not be opened or advanced, or when
    // fs::relative failed.
    if (error) {
        fnd::Error::fill(outError, fileError(error.value(), previous, "the earlier package could not be read"));
        return false;
    }
    return true;
}

fnd::Ref<fnd::Error> fileError(int code, const std::string& path, const std::string& reason)
{
    // The reason goes to the log only; the returned error carries the code and the path.
    auto error = fnd::Error::posix(code, fnd::String(path));
    fnd::log("Document package: %@ (%@)", fnd::String(reason), fnd::String(path));
    return error;
}

} // namespace tppackage
