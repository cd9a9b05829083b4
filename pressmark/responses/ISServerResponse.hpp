#pragma once
// The commerce server's answers: ISServerResponse is one method's answer;
// response packages hold the answers to one request package, in the current
// form (protocol version, language, status, list of responses) or the legacy
// flat form, which responsePackageWithDictionary chooses between.
// Ownership: packages own their responses; accessors answer shared objects.
// Threads: confined (one thread at a time).

#include "pressmark/responses/ISDataBearingObject.hpp"

#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <string_view>

/// The response key under which the legacy form's payload is kept.
inline constexpr std::string_view ISServerResponseKeyForData = "data";

class ISServerResponse final : public ISDataBearingObject {
    FND_CLASS(ISServerResponse, ISDataBearingObject)
    /// A new empty response.
    static fnd::Ref<ISServerResponse> response();

    /// responseValues becomes a mutable copy of the dictionary (null: none).
    void populateFromDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<fnd::Dictionary> dictionaryRepresentation() const override;

    const fnd::Ref<fnd::Dictionary>& responseValues() const { return responseValues_; }
    fnd::Value responseValueForKey(const fnd::Value& key) const;
    /// Sets the value; nil removes the key.
    void setResponseValue(const fnd::Value& value, const fnd::Value& key);

    fnd::Value service() const { return responseValueForKey("service"); }
    fnd::Value method() const { return responseValueForKey("method"); }
    fnd::Value status() const { return responseValueForKey("status"); }
    fnd::Value customerMessage() const { return responseValueForKey("customerMessage"); }
    fnd::Value customerMessageTitle() const { return responseValueForKey("customerMessageTitle"); }
    fnd::Value language() const { return responseValueForKey("language"); }
    /// status is the text "success".
    bool statusIsSuccess() const;

    ISServerResponse() = default;

private:
    fnd::Ref<fnd::Dictionary> responseValues_;
};

class ISServerResponsePackage : public ISDataBearingObject {
    FND_CLASS(ISServerResponsePackage, ISDataBearingObject)
    /// The legacy form when the dictionary has "success" and no
    /// "protocolVersion", else the current form.
    static fnd::Ref<ISServerResponsePackage> responsePackageWithDictionary(const fnd::Dictionary* dictionary);

    /// The responses (ISServerResponse elements); null in the base.
    virtual fnd::Ref<fnd::Array> responses() const { return nullptr; }
    /// The answer to the method; null when none.
    virtual fnd::Ref<ISServerResponse> responseForMethod(const fnd::Value& method) const
    {
        (void)method;
        return nullptr;
    }
    virtual bool statusIsSuccess() const { return false; }

protected:
    ISServerResponsePackage() = default;
};

/// The current package form.
class ISConcreteServerResponsePackage final : public ISServerResponsePackage {
    FND_CLASS(ISConcreteServerResponsePackage, ISServerResponsePackage)
    void populateFromDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<fnd::Dictionary> dictionaryRepresentation() const override;
    fnd::Ref<fnd::Array> responses() const override { return responses_; }
    /// The first response, in order, whose "method" equals the argument.
    fnd::Ref<ISServerResponse> responseForMethod(const fnd::Value& method) const override;
    /// status is the text "success".
    bool statusIsSuccess() const override;

    const fnd::Value& protocolVersion() const { return protocolVersion_; }
    const fnd::Value& language() const { return language_; }
    const fnd::Value& status() const { return status_; }

    ISConcreteServerResponsePackage() = default;

private:
    fnd::Value protocolVersion_; // a number, else nil
    fnd::Value language_; // a text, else nil
    fnd::Value status_; // a text, else nil
    fnd::Ref<fnd::Array> responses_;
};

/// The legacy flat form: one response for every method.
class ISVantrellServerResponsePackage final : public ISServerResponsePackage {
    FND_CLASS(ISVantrellServerResponsePackage, ISServerResponsePackage)
    void populateFromDictionary(const fnd::Dictionary* dictionary) override;
    fnd::Ref<fnd::Dictionary> dictionaryRepresentation() const override;
    /// A one-element array with the response.
    fnd::Ref<fnd::Array> responses() const override;
    fnd::Ref<ISServerResponse> responseForMethod(const fnd::Value& method) const override;
    /// The boolean value of "success".
    bool statusIsSuccess() const override { return success_.boolValue(); }

    const fnd::Value& success() const { return success_; }
    const fnd::Ref<ISServerResponse>& response() const { return response_; }

    ISVantrellServerResponsePackage() = default;

private:
    fnd::Value success_; // as received
    fnd::Ref<ISServerResponse> response_;
};
