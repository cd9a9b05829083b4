#pragma once
// The messenger's worker-thread machinery: the transaction record that the
// bus keeps for each running worker, the thread-dictionary keys, and the
// functions that build streams and uploads, serve stream events, poll
// uploads and run the worker loop.
// Ownership: a MessengerTransaction is shared by the messenger's bus and its
// worker thread; the worker's open contexts are retained by the transaction
// until their clean-up.
// Threads: everything here runs on a worker thread, except the fields that
// the messenger's bus lock guards (see MessengerTransaction).

#include "pressmark/http/ISNewMessenger.hpp"
#include "pressmark/http/ISNewMessengerContext.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/String.hpp"
#include "net/HTTPStream.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

class ISHTTPAuthenticationContainer;

namespace pmhttp::detail {

inline constexpr std::string_view kTransactionIsCompleteKey = "ISServerTransactionIsComplete";
inline constexpr std::string_view kTransactionContextKey = "ISServerTransactionContext";
inline constexpr std::string_view kLastChunkByteTotalKey = "ISServerLastChunkByteTotal";

/// One running worker thread, as the messenger's bus sees it.
struct MessengerTransaction {
    /// Set by terminateTransaction, taken by the worker.
    std::atomic<bool> cancelRequested { false };
    /// The worker's run loop, woken when a cancel request arrives; set and
    /// read under the messenger's bus lock.
    fnd::RunLoop* runLoop = nullptr;
    /// Data contexts whose streams are open (worker thread only).
    std::vector<fnd::Ref<ISNewMessengerContext>> openContexts;
};

/// The calling worker thread's transaction (null on other threads).
MessengerTransaction* currentMessengerTransaction();
void setCurrentMessengerTransaction(MessengerTransaction* transaction);

/// This thread's transaction is marked complete (its loop ends).
void markTransactionComplete();
bool transactionIsComplete();

} // namespace pmhttp::detail

/// Builds a read stream for the message with a new context (messenger, send
/// type, URL text, message, bytes sent, container, user info), gives it the
/// system proxy when the messenger uses one, registers the callback and
/// schedules it on this thread's run loop; null when that fails. The stream
/// is not opened yet.
fnd::Ref<net::HTTPReadStream> ISCreateReadStreamHTTPRequest(ISNewMessenger& messenger, int32_t sendType,
    const fnd::String& url, fnd::Ref<net::HTTPMessage> message, uint64_t bytesSent,
    fnd::Ref<ISHTTPAuthenticationContainer> container, fnd::Ref<fnd::Dictionary> userInfo,
    fnd::Ref<ISNewMessengerContext>* outContext);
/// Starts a PSDAVRequest for the file and answers its context (send type 1).
/// Null when the URL text does not make a URL with a host.
fnd::Ref<ISNewMessengerContext> ISCreatePutFileBrennetRequestWithUsernameAndPassword(ISNewMessenger& messenger,
    const fnd::String& url, const fnd::String& path, const fnd::String& username, const fnd::String& password,
    fnd::Ref<fnd::Dictionary> userInfo);
/// Runs this thread's run loop until the transaction is complete, polling a
/// stored upload 12 times a second.
void ISRunAndPollRunLoopInWorkerThread(ISNewMessenger& messenger);
/// A stream event of a data request.
void ISNewMessengerHTTPCallback(net::HTTPReadStream& stream, net::StreamEvent event, ISNewMessengerContext& context);
/// Reads what the stream has (or, at its end, reports the response).
void ISNewMessengerHTTPCallbackHandleCFStreamEventHasBytesAvailable(net::HTTPReadStream* stream,
    ISNewMessengerContext& context);
void ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurred(net::HTTPReadStream* stream,
    ISNewMessengerContext& context);
void ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(net::HTTPReadStream* stream,
    ISNewMessengerContext& context, int statusCode);
/// Closes the stream (or the upload's), removes the stored upload context
/// and forgets the context.
void ISNewMessengerHTTPCallbackCleanup(net::HTTPReadStream* stream, ISNewMessengerContext& context);
/// Reports activity to power management during long transfers: no such
/// service here, so it does nothing.
void ISUpdateSystemActivity();
