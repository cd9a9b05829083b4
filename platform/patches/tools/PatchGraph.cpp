// patchgraph: checks a composition file against the patch registry and prints
// its patch tree, one line per patch, input value, publication and connection,
// indented by nesting.
//   patchgraph FILE
// Exit status: 0 when the file loads whole; 1 when it is refused (the reason
// goes to standard error); 2 when it loads but names classes the registry
// does not know or links that do not resolve (listed on standard error);
// 64 for a usage error.

#include "fnd/Error.hpp"
#include "qc/Composition.hpp"
#include "qc/Patch.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Port.hpp"
#include "qc/Structure.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string describeValue(const qc::Port& port)
{
    std::ostringstream out;
    switch (port.valueType()) {
    case qc::ValueType::Boolean:
        out << (port.booleanValue() ? "YES" : "NO");
        break;
    case qc::ValueType::Index:
        out << port.indexValue();
        break;
    case qc::ValueType::Number:
        out << port.doubleValue();
        break;
    case qc::ValueType::String:
        out << '"' << port.stringValue() << '"';
        break;
    case qc::ValueType::Color: {
        qc::Color c = port.colorValue();
        out << "{" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << "}";
        break;
    }
    case qc::ValueType::Structure: {
        auto s = port.structureValue();
        out << "structure of " << (s ? s->count() : 0) << " members";
        break;
    }
    case qc::ValueType::Image:
        out << "image";
        break;
    }
    return out.str();
}

// "node.port" of a port of a subpatch of `macro`, or "port" of the macro itself.
std::string portPath(const qc::Patch& macro, const qc::Port* port)
{
    if (!port)
        return "?";
    if (port->node() == &macro || !port->node())
        return port->key();
    return port->node()->key() + "." + port->key();
}

struct TreeWalk {
    std::ostringstream out;
    std::vector<std::string> faults;

    void line(int depth, const std::string& text) { out << std::string(size_t(depth) * 2, ' ') << text << '\n'; }

    void patch(const qc::Patch& p, int depth)
    {
        const auto* missing = dynamic_cast<const qc::MissingPatch*>(&p);
        std::string head = (p.key().empty() ? std::string("(root)") : p.key()) + ": ";
        head += missing ? missing->missingClassName() + " [unknown class]" : p.className();
        head += p.isConsumer() ? " consumer" : " processor";
        if (p.timebase() != qc::Timebase::Parent)
            head += " timebase " + std::to_string(static_cast<int>(p.timebase()));
        line(depth, head);
        if (missing)
            faults.push_back("unknown class \"" + missing->missingClassName() + "\" at \"" + pathOf(p) + "\"");

        for (const qc::Port* port : p.inputPorts())
            if (!port->connection() && !port->originalPort() && !port->isDefault())
                line(depth + 1, "input " + port->key() + " = " + describeValue(*port));
        for (const qc::Port* port : p.inputPorts())
            if (port->originalPort())
                line(depth + 1, "published input " + port->key() + " <- " + portPath(p, port->originalPort()));
        for (const qc::Port* port : p.outputPorts())
            if (port->originalPort())
                line(depth + 1, "published output " + port->key() + " <- " + portPath(p, port->originalPort()));

        size_t below = 0;
        for (const auto& sub : p.subpatches()) {
            patch(*sub, depth + 1);
            below += sub->unresolvedCount();
        }
        for (const auto& c : p.connections())
            line(depth + 1, "connection " + c->key() + ": " + portPath(p, c->sourcePort()) + " -> "
                    + portPath(p, c->destinationPort()));
        size_t own = p.unresolvedCount() - below - (missing ? 1 : 0);
        if (own > 0)
            faults.push_back(std::to_string(own) + " unresolved connection or publication record(s) in \"" + pathOf(p)
                + "\"");
    }

    static std::string pathOf(const qc::Patch& p)
    {
        std::string path;
        for (const qc::Patch* q = &p; q && q->parentPatch(); q = q->parentPatch())
            path = "/" + q->key() + path;
        return path.empty() ? "/" : path;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: patchgraph FILE\n");
        return 64;
    }
    fnd::Ref<fnd::Error> error;
    auto composition = qc::Composition::fromFile(argv[1], &error);
    if (!composition) {
        // Reader faults name the file; system errors (a missing file) do not.
        std::string text = error ? error->localizedDescription().str() : "the composition cannot be read";
        if (text.find(argv[1]) == std::string::npos)
            text = std::string("\"") + argv[1] + "\": " + text;
        std::fprintf(stderr, "patchgraph: %s\n", text.c_str());
        return 1;
    }
    bool complete = false;
    auto root = composition->createPatch({}, &complete, &error);
    if (!root) {
        std::fprintf(stderr, "patchgraph: \"%s\": %s\n", argv[1],
            error ? error->localizedDescription().str().c_str() : "the composition cannot be built");
        return 1;
    }
    TreeWalk walk;
    walk.patch(*root, 0);
    std::fputs(walk.out.str().c_str(), stdout);
    for (const auto& fault : walk.faults)
        std::fprintf(stderr, "patchgraph: \"%s\": %s\n", argv[1], fault.c_str());
    return complete && walk.faults.empty() ? 0 : 2;
}
