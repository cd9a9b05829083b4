// Composition files: validation, building, writing; safe paths.

#include "qc/Composition.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/URL.hpp"
#include "qc/PatchManager.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qc {

namespace {

// Written by data() and writeToFile and compared by fromData, so changing it makes files written
// earlier fail with code 4.
constexpr const char* kCompositionFormatName = "tavolo-composition";

// The codes used in this file are 1 for a file that is not regular or not read whole, 2 for too
// many bytes, 3 for no property list, 4 for the wrong format name, 5 for the version, 6 for a
// malformed record and 7 for a state that its patch refuses. A failed open is reported as a POSIX
// error instead.
fnd::Ref<fnd::Error> compositionError(int code, const std::string& description)
{
    auto info = fnd::Dictionary::create({ { "NSLocalizedDescription", fnd::Value(description) } });
    return fnd::Error::create(kCompositionErrorDomain, code, info);
}

// A null outError is allowed, and then no error object is built.
bool failComposition(fnd::Ref<fnd::Error>* outError, int code, const std::string& description)
{
    if (outError)
        *outError = compositionError(code, description);
    return false;
}

// Nesting of plain values (inputs, structures, imprints) is bounded like patches.
bool valueDepthWithin(const fnd::Value& v, int depth)
{
    // The limit is tested before descending, which also bounds the recursion itself. A container
    // exactly at the limit passes only when it is empty, since its elements would lie one level
    // deeper.
    if (depth > kMaximumCompositionDepth)
        return false;
    if (auto array = v.asArray()) {
        for (const auto& e : *array)
            if (!valueDepthWithin(e, depth + 1))
                return false;
    } else if (auto dict = v.asDictionary()) {
        for (const auto& e : *dict)
            if (!valueDepthWithin(e.value, depth + 1))
                return false;
    }
    return true;
}

// This is the form of both ends of a connection, an array of exactly two strings. The count is
// tested first so that the element accesses stay in range.
bool isStringPairValue(const fnd::Value& v)
{
    auto a = v.asArray();
    return a && a->count() == 2 && (*a)[0].isString() && (*a)[1].isString();
}

// Checks one patch record and, below it, its nodes; counts the patches.
bool validatePatchRecord(const fnd::Value& value, int depth, size_t* count, std::string* fault)
{
    // Tested before anything is read or recursed into, so a deeply nested file can't exhaust the
    // stack. The first fault found ends the whole validation and its text becomes the error
    // description.
    if (depth > kMaximumCompositionDepth) {
        *fault = "patches are nested deeper than " + std::to_string(kMaximumCompositionDepth) + " levels";
        return false;
    }
    // The counter is shared by the whole recursion, so the limit applies to the tree and not to
    // one level. It is raised before the comparison; a tree with exactly the maximum number of
    // patches passes.
    if (++*count > kMaximumCompositionNodes) {
        *fault = "more than " + std::to_string(kMaximumCompositionNodes) + " patches";
        return false;
    }
    auto record = value.asDictionary();
    if (!record) {
        *fault = "a patch record is not a dictionary";
        return false;
    }
    fnd::Value cls = record->objectForKey("class");
    if (!cls.isString() || cls.asString().isEmpty()) {
        *fault = "a patch record has no class name";
        return false;
    }
    // The key is optional here because the root record goes through the same function. Records
    // inside "nodes" must have one, which the loop over them checks.
    if (record->containsKey("key") && !record->objectForKey("key").isString()) {
        *fault = "a node key is not a string";
        return false;
    }
    if (!valueDepthWithin(record->objectForKey("identifier"), 0)) {
        *fault = "an identifier is nested too deeply";
        return false;
    }
    fnd::Value stateValue = record->objectForKey("state");
    // A record without a state is valid, and the remaining checks have nothing to look at.
    if (!stateValue)
        return true;
    auto state = stateValue.asDictionary();
    if (!state) {
        *fault = "the state of \"" + cls.asString().str() + "\" is not a dictionary";
        return false;
    }
    fnd::Value timebase = state->objectForKey("timebase");
    if (timebase && (!timebase.isNumber() || timebase.isBool())) {
        *fault = "a time base is not a number";
        return false;
    }
    fnd::Value inputs = state->objectForKey("inputs");
    if (inputs && !inputs.asDictionary()) {
        *fault = "the inputs of \"" + cls.asString().str() + "\" are not a dictionary";
        return false;
    }
    for (const auto& entry : *state) {
        if (!entry.key.isString()) {
            *fault = "a state key is not a string";
            return false;
        }
        std::string_view key = entry.key.asString().utf8();
        // Nested patches are bounded by the recursion below. Counted as plain values, each patch
        // level would use up three levels (the node array, the node and its state), and the value
        // limit would strike long before the patch limit.
        if (key == "nodes")
            continue;
        // Starts at 1 because the state dictionary itself is level 0.
        if (!valueDepthWithin(entry.value, 1)) {
            *fault = "a state value is nested too deeply";
            return false;
        }
    }
    fnd::Value nodesValue = state->objectForKey("nodes");
    if (nodesValue) {
        auto nodes = nodesValue.asArray();
        if (!nodes) {
            *fault = "\"nodes\" is not an array";
            return false;
        }
        for (const auto& node : *nodes) {
            auto n = node.asDictionary();
            // Checked before the recursive call, which would accept a record without a key.
            if (!n || !n->objectForKey("key").isString()) {
                *fault = "a node has no key";
                return false;
            }
            if (!validatePatchRecord(node, depth + 1, count, fault))
                return false;
        }
    }
    fnd::Value connections = state->objectForKey("connections");
    if (connections) {
        auto list = connections.asArray();
        if (!list) {
            *fault = "\"connections\" is not an array";
            return false;
        }
        for (const auto& c : *list) {
            auto d = c.asDictionary();
            // Only the form is checked: a string key and two string pairs, not whether the named
            // nodes and ports exist.
            if (!d || !d->objectForKey("key").isString() || !isStringPairValue(d->objectForKey("from"))
                || !isStringPairValue(d->objectForKey("to"))) {
                *fault = "a connection record is malformed";
                return false;
            }
        }
    }
    // Both lists hold records of the same form, each with a string for "key", "node" and "port".
    for (const char* listKey : { "publishedInputs", "publishedOutputs" }) {
        fnd::Value v = state->objectForKey(listKey);
        if (!v)
            continue;
        auto list = v.asArray();
        if (!list) {
            *fault = std::string("\"") + listKey + "\" is not an array";
            return false;
        }
        for (const auto& p : *list) {
            auto d = p.asDictionary();
            if (!d || !d->objectForKey("key").isString() || !d->objectForKey("node").isString()
                || !d->objectForKey("port").isString()) {
                *fault = "a publication record is malformed";
                return false;
            }
        }
    }
    fnd::Value order = state->objectForKey("order");
    if (order) {
        auto d = order.asDictionary();
        if (!d) {
            *fault = "\"order\" is not a dictionary";
            return false;
        }
        for (const auto& e : *d) {
            if (!e.value.isNumber()) {
                *fault = "an order is not a number";
                return false;
            }
        }
    }
    return true;
}

// Reads the class name without checking it, so the record must come from validatePatchRecord or
// from fromPatch. Returns null, with the fault filled in, only when a patch was made but refused
// its state.
fnd::Ref<Patch> buildPatchFromRecord(const fnd::Dictionary& record, std::string* fault)
{
    std::string className = record.objectForKey("class").asString().str();
    fnd::Value identifier = record.objectForKey("identifier");
    fnd::Value state = record.objectForKey("state");
    fnd::Ref<Patch> patch = PatchManager::shared().createPatchWithName(className, identifier);
    // A class that can't be made does not fail the build. The placeholder keeps the name,
    // identifier and state from the record, so that fromPatch can write them out again.
    if (!patch)
        return MissingPatch::create(className, identifier, state);
    if (!patch->setState(state)) {
        *fault = "the state of \"" + className + "\" does not fit its patch";
        return nullptr;
    }
    return patch;
}

// Guards gLibraryRoots, which is accessed only through setLibraryRoots and libraryRoots.
std::mutex gLibraryRootsMutex;
std::vector<std::string> gLibraryRoots;

std::string pathFromOption(const fnd::Value& v)
{
    if (auto url = v.as<fnd::URL>())
        return url->isFileURL() ? url->path().str() : std::string();
    if (v.isString()) {
        std::string text = v.asString().str();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (text.rfind("file://", 0) == 0) {
            auto url = fnd::URL::URLWithString(fnd::String(text));
            return url ? url->path().str() : std::string();
        }
        return text;
    }
    return {};
}

} // namespace

Composition::~Composition() = default;

fnd::Ref<Composition> Composition::fromFile(std::string_view path, fnd::Ref<fnd::Error>* outError)
{
    // open needs a terminated string, which a string_view does not promise.
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (outError)
            *outError = fnd::Error::posix(errno, fnd::String(p));
        return nullptr;
    }
    struct stat st {};
    // Examines the descriptor and not the path, so the file checked is the file read even if the
    // path is replaced meanwhile. Directories and devices are refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failComposition(outError, 1, "\"" + p + "\": not a regular file");
        return nullptr;
    }
    // Tested before the buffer is allocated, so the size of a file can't force a huge allocation.
    if (uint64_t(st.st_size) > kMaximumCompositionBytes) {
        ::close(fd);
        failComposition(outError, 2, "\"" + p + "\": larger than 16 MiB");
        return nullptr;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t done = 0;
    // read may deliver less than asked, so it repeats until the buffer is full, retrying after an
    // interrupting signal. An error or an early end, as when the file shrinks after fstat, leaves
    // the loop and is caught by the comparison after it.
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    if (done != bytes.size()) {
        failComposition(outError, 1, "\"" + p + "\": could not be read whole");
        return nullptr;
    }
    fnd::Ref<fnd::Error> error;
    // Uses a local error, so the path can be put in front of the message while the code from
    // fromData is kept.
    auto composition = fromData(bytes.data(), bytes.size(), &error);
    if (!composition && outError) {
        std::string text = error ? error->localizedDescription().str() : std::string("unreadable");
        *outError = compositionError(int(error ? error->code() : 3), "\"" + p + "\": " + text);
    }
    return composition;
}

fnd::Ref<Composition> Composition::fromData(const void* bytes, size_t length, fnd::Ref<fnd::Error>* outError)
{
    // Repeated here because callers can pass bytes directly, without going through fromFile.
    if (length > kMaximumCompositionBytes) {
        failComposition(outError, 2, "larger than 16 MiB");
        return nullptr;
    }
    fnd::String plistFault;
    // The list is read as immutable because the composition keeps its root dictionary and builds
    // every later patch tree from it.
    fnd::Value root = fnd::plist::read(bytes, length, fnd::plist::Mutability::Immutable, nullptr, &plistFault);
    auto top = root.asDictionary();
    if (!top) {
        failComposition(outError, 3, "not a property list (" + plistFault.str() + ")");
        return nullptr;
    }
    if (!(top->objectForKey("format").asString() == kCompositionFormatName)) {
        failComposition(outError, 4, "not a composition file");
        return nullptr;
    }
    fnd::Value version = top->objectForKey("formatVersion");
    // Has to agree with the version number that data() and writeToFile put in.
    if (!version.isInteger() || version.integerValue() != 1) {
        failComposition(outError, 5, "unsupported format version");
        return nullptr;
    }
    fnd::Value rootRecord = top->objectForKey("rootPatch");
    size_t count = 0;
    std::string fault;
    if (!validatePatchRecord(rootRecord, 0, &count, &fault)) {
        failComposition(outError, 6, fault);
        return nullptr;
    }
    // Every value against its port: build the tree once and drop it.
    if (!buildPatchFromRecord(*rootRecord.asDictionary(), &fault)) {
        failComposition(outError, 7, fault);
        return nullptr;
    }
    auto composition = fnd::Ref<Composition>::adopt(new Composition());
    // Keeps the record itself, not the tree from the trial build, so each createPatch starts from
    // the data as it was read.
    composition->root_ = rootRecord.asDictionary();
    return composition;
}

// Records the state at the time of the call. The result holds dictionaries and no reference to the
// patch, and it skips the validation and trial build of fromData.
fnd::Ref<Composition> Composition::fromPatch(const Patch& root)
{
    auto record = fnd::Dictionary::createMutable();
    // For a placeholder the class name it stands for is written, so the file can yield the real
    // patch wherever that class is available.
    const auto* missing = dynamic_cast<const MissingPatch*>(&root);
    record->setObject(fnd::Value(missing ? missing->missingClassName() : root.className()), "class");
    // data() and writeToFile produce XML, so an identifier that this format can't represent is
    // left out.
    if (root.identifier() && fnd::plist::isValid(root.identifier(), fnd::plist::Format::XML))
        record->setObject(root.identifier(), "identifier");
    record->setObject(fnd::Value(root.state()), "state");
    auto composition = fnd::Ref<Composition>::adopt(new Composition());
    composition->root_ = record;
    return composition;
}

fnd::Ref<Patch> Composition::createPatch(const fnd::Value& options, bool* complete, fnd::Ref<fnd::Error>* outError) const
{
    // Set first, so a caller sees false on failure too. A tree with unresolved patches is still
    // returned, and only this flag tells it apart from a complete one.
    if (complete)
        *complete = false;
    std::string fault;
    // Builds a new tree on each call, so trees made from one composition don't share their root
    // patch.
    fnd::Ref<Patch> root = buildPatchFromRecord(*root_, &fault);
    if (!root) {
        failComposition(outError, 7, fault);
        return nullptr;
    }
    // The path is set after the build, so it is not yet available to a setState that runs during
    // it. Options without the entry set an empty path.
    if (auto dict = options.asDictionary())
        root->setCompositionPath(pathFromOption(dict->objectForKey(kCompositionURLOption)));
    if (complete)
        *complete = root->unresolvedCount() == 0;
    return root;
}

fnd::Ref<fnd::Data> Composition::data() const
{
    auto top = fnd::Dictionary::create({ { "format", fnd::Value(kCompositionFormatName) },
        { "formatVersion", fnd::Value(1) }, { "rootPatch", fnd::Value(root_) } });
    return fnd::plist::write(fnd::Value(top), fnd::plist::Format::XML);
}

// Writes the same three entries as data(); a change to one has to be made in the other, and in
// what fromData expects.
bool Composition::writeToFile(std::string_view path, fnd::Ref<fnd::Error>* outError) const
{
    auto top = fnd::Dictionary::create({ { "format", fnd::Value(kCompositionFormatName) },
        { "formatVersion", fnd::Value(1) }, { "rootPatch", fnd::Value(root_) } });
    return fnd::plist::writeFile(fnd::String(path), fnd::Value(top), fnd::plist::Format::XML, true, outError);
}

// The state is kept unexamined, because the class that could judge it is not available.
fnd::Ref<MissingPatch> MissingPatch::create(std::string className, const fnd::Value& identifier, const fnd::Value& state)
{
    auto patch = fnd::Ref<MissingPatch>::adopt(new MissingPatch());
    patch->missingClass_ = std::move(className);
    patch->state_ = state;
    patch->keepIdentifier(identifier);
    return patch;
}

// Returns a mutable copy, so entries the caller adds don't reach the stored state. A state that is
// not a dictionary yields an empty one.
fnd::Ref<fnd::Dictionary> MissingPatch::state() const
{
    if (auto dict = state_.asDictionary())
        return fnd::dynamicRefCast<fnd::Dictionary>(dict->mutableCopy());
    return fnd::Dictionary::createMutable();
}

// Accepts any value, nil included, so a placeholder never makes a build fail.
bool MissingPatch::setState(const fnd::Value& state)
{
    state_ = state;
    return true;
}

// Replaces the whole list and does not add to it.
void setLibraryRoots(std::vector<std::string> roots)
{
    std::lock_guard<std::mutex> guard(gLibraryRootsMutex);
    gLibraryRoots = std::move(roots);
}

// Returns a copy made under the lock, so callers can go through it while another thread sets new
// roots.
std::vector<std::string> libraryRoots()
{
    std::lock_guard<std::mutex> guard(gLibraryRootsMutex);
    return gLibraryRoots;
}

// Returns an absolute path inside the composition's folder or a library root, or an empty string
// after logging the refusal. For a composition /c/doc/a, "img/b.png" gives /c/doc/img/b.png, while
// "../b.png" becomes /c/b.png and is refused unless a library root contains it.
std::string resolveSafePath(std::string_view text, std::string_view compositionPath)
{
    std::string path = pathFromOption(fnd::Value(std::string(text)));
    if (path.empty()) {
        fnd::log("refused asset path \"%s\": not a file path", std::string(text).c_str());
        return {};
    }
    std::string folder;
    // Without a composition path the folder stays empty. Relative paths are then refused, and
    // absolute ones can pass only through a library root.
    if (!compositionPath.empty())
        folder = fnd::path::deletingLastPathComponent(fnd::String(compositionPath)).str();
    std::string full;
    // Standardised before the check, so that ".." parts are resolved and can't hide where the path
    // leads.
    if (fnd::path::isAbsolutePath(fnd::String(path)))
        full = fnd::path::standardize(fnd::String(path)).str();
    else if (!folder.empty() && fnd::path::isAbsolutePath(fnd::String(folder)))
        full = fnd::path::standardize(fnd::path::appendingPathComponent(fnd::String(folder), fnd::String(path))).str();
    else {
        fnd::log("refused asset path \"%s\": no composition folder to resolve it in", path.c_str());
        return {};
    }
    // Symbolic links are followed where they exist, so a link inside the
    // folder cannot lead out of it.
    std::string real = fnd::path::resolvingSymlinks(fnd::String(full)).str();
    // The base is resolved like the path, since otherwise a folder reached through a link would
    // not match its own files: if /lib links to /data/lib, the file resolves to /data/lib/x while
    // the base would still read /lib. An empty base contains nothing.
    auto inside = [&](const std::string& base) {
        if (base.empty())
            return false;
        std::string realBase = fnd::path::resolvingSymlinks(fnd::String(base)).str();
        return fnd::path::isWithin(fnd::String(realBase), fnd::String(real));
    };
    // The result is the standardised path; the link-resolved form serves only the comparison.
    if (inside(folder))
        return full;
    // Library roots are consulted only when the folder does not contain the path, and one match is
    // enough.
    for (const auto& root : libraryRoots())
        if (inside(root))
            return full;
    fnd::log("refused asset path \"%s\": outside the composition's folder and the library roots", path.c_str());
    return {};
}

} // namespace qc
