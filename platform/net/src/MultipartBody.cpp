// multipart/form-data bodies streamed from memory and file parts.

#include "net/MultipartBody.hpp"

#include <algorithm>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <unistd.h>

namespace net {

namespace {

constexpr size_t kSearchChunkBytes = 256 * 1024;

bool memoryContains(const fnd::Data& data, std::string_view needle)
{
    std::string_view bytes(reinterpret_cast<const char*>(data.bytes()), data.length());
    return bytes.find(needle) != std::string_view::npos;
}

// Searches a file range chunk by chunk, keeping the tail of each chunk so a
// match across two chunks is found. An unreadable file answers false.
bool fileContains(const BodyPart& part, std::string_view needle)
{
    int fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string window;
    std::vector<char> chunk(kSearchChunkBytes);
    uint64_t offset = part.offset;
    uint64_t left = part.length.value_or(UINT64_MAX);
    bool found = false;
    while (!found && left > 0) {
        ssize_t n = ::pread(fd, chunk.data(), size_t(std::min<uint64_t>(chunk.size(), left)), off_t(offset));
        if (n <= 0)
            break;
        offset += uint64_t(n);
        left -= uint64_t(n);
        window.append(chunk.data(), size_t(n));
        found = window.find(needle) != std::string::npos;
        if (window.size() >= needle.size())
            window.erase(0, window.size() - (needle.size() - 1));
    }
    ::close(fd);
    return found;
}

std::string randomBoundary()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("no random bytes for a multipart boundary");
    static constexpr char digits[] = "0123456789abcdef";
    std::string boundary = "------------";
    for (unsigned char byte : random) {
        boundary += digits[byte >> 4];
        boundary += digits[byte & 15];
    }
    return boundary;
}

} // namespace

MultipartBody::MultipartBody(std::string boundary)
    : boundary_(std::move(boundary))
{
    if (boundary_.empty())
        boundary_ = randomBoundary();
}

void MultipartBody::addPart(std::vector<std::string> headerLines, BodyPart content)
{
    parts_.push_back(Part { std::move(headerLines), std::move(content) });
}

void MultipartBody::addField(std::string_view name, std::string_view value)
{
    addPart({ "Content-Disposition: form-data; name=" + quotedName(name) }, BodyPart::bytes(value));
}

std::string MultipartBody::quotedName(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    out += '"';
    return out;
}

bool MultipartBody::containsBoundary() const
{
    // A delimiter is CRLF "--" boundary; looking for the bare boundary is stricter.
    for (const Part& part : parts_) {
        for (const std::string& line : part.headerLines)
            if (line.find(boundary_) != std::string::npos)
                return true;
        bool found = part.content.isFile() ? fileContains(part.content, boundary_)
                                           : memoryContains(*part.content.data, boundary_);
        if (found)
            return true;
    }
    return false;
}

std::vector<BodyPart> MultipartBody::build()
{
    while (containsBoundary())
        boundary_ = randomBoundary();
    std::vector<BodyPart> body;
    const std::string delimiter = "--" + boundary_ + "\r\n";
    std::string pending; // text between two contents, sent as one memory part
    for (Part& part : parts_) {
        pending += delimiter;
        for (const std::string& line : part.headerLines)
            pending += line + "\r\n";
        pending += "\r\n";
        body.push_back(BodyPart::bytes(pending));
        body.push_back(part.content);
        pending = "\r\n";
    }
    pending += "--" + boundary_ + "--\r\n";
    body.push_back(BodyPart::bytes(pending));
    return body;
}

fnd::String MultipartBody::contentType() const
{
    return fnd::String("multipart/form-data; boundary=" + boundary_);
}

void MultipartBody::applyTo(URLRequest& request)
{
    request.setHTTPBodyParts(build());
    request.setValueForHTTPHeaderField(contentType(), "Content-Type");
}

} // namespace net
