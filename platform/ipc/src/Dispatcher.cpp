// Checking requests against the protocol, running them, and the replies.
#include "Dispatcher.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"

namespace ipc {

// Turns received bytes into served requests. The reader keeps partial frames between calls, so one
// feed may serve several requests or none: one and a half frames serve one and keep the half. Each
// message goes through serve, which checks its form and id and decodes its arguments, then call,
// which checks them against the protocol and runs the handler; reply or refuse sends the answer.
// Through the whole chain false means the connection must end, while a refused call still gives
// true once its answer is sent. A failed send leaves the reason untouched.
bool Dispatcher::feed(const uint8_t* bytes, size_t length, std::string* reason)
{
    reader_.append(bytes, length);
    for (;;) {
        fnd::Ref<fnd::Dictionary> message;
        std::string error;
        const auto status = reader_.next(message, &error);
        if (status == FrameReader::Status::NeedMore)
            return true;
        if (status == FrameReader::Status::Bad) {
            *reason = "a request that is " + error;
            return false;
        }
        // Nothing a request raises leaves the connection silent: a fault
        // before the request could be answered ends it.
        try {
            if (!serve(*message, reason))
                return false;
        } catch (const std::exception& e) {
            *reason = std::string("a request that could not be read: ") + e.what();
            return false;
        }
    }
}

// Encodes and sends one message. When it cannot be encoded, for example because a large result
// takes the frame above 4 MiB, an error under the same id goes out instead, so the client can
// match it to its call.
bool Dispatcher::reply(const fnd::Dictionary& message)
{
    std::string error;
    const auto frame = encodeFrame(message, &error);
    if (frame.empty()) {
        // The client still gets an answer, never a silence until its deadline.
        fnd::logText("ipc: a reply that cannot be sent: " + error);
        const fnd::Value id = message.objectForKey(fnd::Value("i"));
        auto e = fnd::Dictionary::create({ { fnd::Value("name"), fnd::Value("NSInternalInconsistencyException") },
            { fnd::Value("reason"), fnd::Value("the reply cannot be sent: " + error) } });
        const auto refusal = encodeFrame(*fnd::Dictionary::create({ { fnd::Value("i"), id }, { fnd::Value("e"), fnd::Value(e) } }), &error);
        return refusal.empty() || send_(refusal);
    }
    return send_(frame);
}

// Answers with an error in place of a result and passes on what reply gives, so callers can return
// it directly and the connection goes on after a refusal.
bool Dispatcher::refuse(const fnd::Value& id, std::string_view name, const std::string& why)
{
    fnd::logText("ipc: " + protocol_.name() + " refused a call: " + why);
    auto e = fnd::Dictionary::create({ { fnd::Value("name"), fnd::Value(name) }, { fnd::Value("reason"), fnd::Value(why) } });
    return reply(*fnd::Dictionary::create({ { fnd::Value("i"), id }, { fnd::Value("e"), fnd::Value(e) } }));
}

bool Dispatcher::serve(const fnd::Dictionary& request, std::string* reason)
{
    const fnd::Value id = request.objectForKey(fnd::Value("i"));
    const fnd::Value selector = request.objectForKey(fnd::Value("s"));
    // Anything that is not an array comes back null here and fails the form check below, as does a
    // request with a fourth key.
    const auto wireArguments = request.objectForKey(fnd::Value("a")).asArray();
    // Ids grow by one from 1; anything else is not our client speaking.
    if (!id.isInteger() || id.unsignedIntegerValue() != lastId_ + 1 || !selector.isString() || !wireArguments
        || request.count() != 3) {
        *reason = "a request with a wrong id or form";
        return false;
    }
    // The id counts as used before the arguments are decoded, so a refused call still uses it up:
    // after a refused 7 the next request must carry 8.
    lastId_ = id.unsignedIntegerValue();
    const std::string name(selector.asString().utf8());
    std::vector<fnd::Value> in;
    std::string error;
    for (const fnd::Value& wire : wireArguments->values()) {
        auto value = fromWire(wire, &error);
        if (!value) {
            // Too deep a value is not our client speaking; any other
            // malformed argument is refused and the next request read.
            if (error == kNestingFault) {
                *reason = "an argument that is " + error;
                return false;
            }
            // The values decoded so far give the position: with two in the list, the message names
            // argument 3.
            return refuse(id, "NSInvalidArgumentException",
                "argument " + std::to_string(in.size() + 1) + " of " + name + " is malformed: " + error);
        }
        in.push_back(std::move(*value));
    }
    // This request is taken before the protocol lookup and gets no reply. The cleared reason marks
    // an end the client asked for; with arguments the name is looked up like any other.
    if (name == "hostAppDied" && in.empty()) {
        reason->clear();
        return false;
    }
    // Whatever goes wrong from here is answered: the caller never waits out
    // its deadline for a request that was read.
    try {
        return call(id, name, in);
    } catch (const std::exception& e) {
        return refuse(id, "NSInternalInconsistencyException", name + " could not be served: " + e.what());
    }
}

bool Dispatcher::call(const fnd::Value& id, const std::string& name, std::vector<fnd::Value>& in)
{
    std::string error;
    const Method* method = protocol_.method(name);
    if (!method)
        return refuse(id, "NSInvalidArgumentException", "no method " + name);
    // The count is settled first because the loop below indexes the in values without a bounds
    // check of its own.
    if (in.size() != method->inCount())
        return refuse(id, "NSInvalidArgumentException", "wrong argument count for " + name);
    std::vector<fnd::Value> out;
    // Counts in arguments alone. For in, out, in it takes the values 0 and 1 while the out
    // argument gets an empty value for the handler to fill.
    size_t next = 0;
    for (const ArgumentType& a : method->arguments) {
        if (a.isOut()) {
            out.push_back(emptyValue(a));
            continue;
        }
        if (std::string why = checkValue(a, in[next]); !why.empty())
            return refuse(id, "NSInvalidArgumentException", "argument " + std::to_string(next + 1) + " of " + name + " is " + why);
        ++next;
    }
    fnd::Value result;
    try {
        result = root_.invoke(name, in, out);
    } catch (const std::exception& e) {
        return refuse(id, "NSGenericException", name + " failed: " + e.what());
    }
    // Whatever the handler returned for a method without a result is dropped here, so it cannot
    // reach the client.
    if (method->result.kind == ArgumentType::Kind::Void)
        result = fnd::Value();
    if (std::string why = checkValue(method->result, result); !why.empty())
        return refuse(id, "NSInternalInconsistencyException", "the result of " + name + " is " + why);
    // The handler receives the vector by reference and may have resized it, so its size is checked
    // again before it is indexed by out argument.
    if (out.size() != method->outCount())
        return refuse(id, "NSInternalInconsistencyException", "the out values of " + name + " do not match");
    auto wireOut = fnd::Array::createMutable(out.size());
    next = 0;
    for (const ArgumentType& a : method->arguments) {
        if (!a.isOut())
            continue;
        if (std::string why = checkValue(a, out[next]); !why.empty())
            return refuse(id, "NSInternalInconsistencyException", "an out value of " + name + " is " + why);
        wireOut->addObject(toWire(out[next++], &error));
        // Nil is also a legal value, so failure shows in the error text and not in what toWire
        // returns. The text is still empty when the first value is converted.
        if (!error.empty())
            return refuse(id, "NSInternalInconsistencyException", "an out value of " + name + " is " + error);
    }
    const fnd::Value wireResult = toWire(result, &error);
    if (!error.empty())
        return refuse(id, "NSInternalInconsistencyException", "the result of " + name + " is " + error);
    return reply(*fnd::Dictionary::create({ { fnd::Value("i"), id }, { fnd::Value("r"), wireResult }, { fnd::Value("o"), fnd::Value(wireOut) } }));
}

} // namespace ipc
