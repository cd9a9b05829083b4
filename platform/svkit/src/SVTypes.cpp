// The credential value: the password is wiped when it goes.
#include "svkit/SVTypes.hpp"

#include <openssl/crypto.h>

namespace sv {

// Holds a name, password and owner, and overwrites the password's buffer before it is replaced or
// destroyed.
Credential::Credential(std::string name, std::string password, std::string owner)
    : name_(std::move(name)), password_(std::move(password)), owner_(std::move(owner))
{
}

Credential::Credential(const Credential& other) = default;

Credential& Credential::operator=(const Credential& other)
{
    // Without this test, self-assignment would wipe the password it is about to copy. The wipe
    // comes first because assigning may release the old buffer.
    if (this != &other) {
        OPENSSL_cleanse(password_.data(), password_.size());
        name_ = other.name_;
        password_ = other.password_;
        owner_ = other.owner_;
    }
    return *this;
}

Credential::~Credential() { OPENSSL_cleanse(password_.data(), password_.size()); }

} // namespace sv
