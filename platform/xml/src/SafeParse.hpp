#pragma once
// The one safe parse behind documents and the streaming reader: the
// caller's size limit, UTF-8, no network, entity declarations refused
// (the parse stops), external entities and subsets never loaded.
// Threads: any thread; each call has its own parser context.

#include "fnd/Error.hpp"

#include <libxml/parser.h>

#include <string_view>

namespace xml::detail {

/// Without `events` the parse builds a tree, handed over in `*outDoc`. With
/// them, their element and text callbacks (startElementNs, endElementNs,
/// characters, cdataBlock) receive the events, with `userData` reached
/// through `userDataOf(ctx)`, and no tree is built. False, with the error
/// filled, when the text is over the limit, not well-formed, or declares an
/// entity; then nothing is handed over.
bool safeParse(std::string_view text, int extraOptions, size_t maxBytes, const xmlSAXHandler* events, void* userData,
    xmlDocPtr* outDoc, fnd::Ref<fnd::Error>* outError);

/// The `userData` given to safeParse, from a callback's context argument.
void* userDataOf(void* ctx);

/// Stops the parse from a callback, failing it with `reason`.
void stopParse(void* ctx, std::string_view reason);

/// An error of the parser's domain with its description.
fnd::Ref<fnd::Error> parseError(int code, const fnd::String& description);

} // namespace xml::detail
