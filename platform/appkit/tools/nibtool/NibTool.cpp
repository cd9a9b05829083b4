// nibtool: checks nib files against the kit's classes and the classes they
// declare (unknown classes, outlets, actions and references fail), and
// prints a nib's object tree with its connections.
//   nibtool check FILE...   exit 0 when every nib is sound, 1 otherwise (faults on stderr)
//   nibtool print FILE      the tree on stdout

#include "appkit/Nib.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

int usage()
{
    std::cerr << "usage: nibtool check FILE... | nibtool print FILE\n";
    return 2;
}

fnd::Ref<appkit::Nib> readNib(const char* path)
{
    fnd::Ref<fnd::Error> error;
    auto nib = appkit::Nib::nibWithContentsOfFile(fnd::String(path), &error);
    if (!nib)
        std::cerr << path << ": " << (error ? error->localizedDescription().str() : std::string("cannot read")) << "\n";
    return nib;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    if (std::strcmp(argv[1], "print") == 0) {
        if (argc != 3)
            return usage();
        auto nib = readNib(argv[2]);
        if (!nib)
            return 1;
        std::cout << nib->treeDescription();
        return 0;
    }
    if (std::strcmp(argv[1], "check") != 0)
        return usage();
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        auto nib = readNib(argv[i]);
        if (!nib) {
            status = 1;
            continue;
        }
        for (const auto& fault : nib->validate()) {
            std::cerr << argv[i] << ": " << fault << "\n";
            status = 1;
        }
    }
    return status;
}
