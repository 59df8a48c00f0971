/*
 * Connects the two page transports to the command dispatcher and turns each command reply into
 * what that transport can carry. A protocol request is answered at once for OPTIONS or a non-POST
 * method; otherwise it is parsed and dispatched, and its reply comes back through scheme_response.
 * A posted message is parsed and dispatched with a responder from message_responder, which sends
 * the reply over a reply channel or as a script run in the window. Both paths first check that the
 * request's window still exists.
 */
#include "bridge/transport.h"

#include "bridge/channel.h"
#include "bridge/names.h"
#include "bridge/page.h"
#include "bridge/request.h"
#include "bridge/scripts.h"

namespace morvane::bridge {
namespace {

// Byte-wise copy; the unsigned char cast keeps bytes above 127 from reaching std::tolower as
// negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

shell::Bytes bytes_of(std::string_view text) {
  return shell::Bytes(text.begin(), text.end());
}

// Every answer lets the page read it (the page's origin is never the protocol's).
shell::SchemeResponse with_access_headers(shell::SchemeResponse response) {
  response.headers["access-control-allow-origin"] = "*";
  response.headers["access-control-expose-headers"] = std::string(kReplyStatusHeader);
  return response;
}

shell::SchemeResponse plain_text(int status, std::string_view text) {
  shell::SchemeResponse response;
  response.status = status;
  response.headers["content-type"] = "text/plain";
  response.body = bytes_of(text);
  return with_access_headers(std::move(response));
}

}  // namespace

shell::SchemeResponse scheme_response(const shell::Reply& reply) {
  shell::SchemeResponse response;
  // Stored under the lowercase name, like every other header key set in this file.
  const std::string status_header = lower(kReplyStatusHeader);
  // The status header, not the HTTP status, tells the page success ("ok") from failure ("error");
  // the last branch reads the reply as a ReplyError.
  if (const auto* json = std::get_if<shell::ReplyJson>(&reply)) {
    response.headers[status_header] = "ok";
    response.headers["content-type"] = "application/json";
    response.body = bytes_of(json->json);
  } else if (const auto* bytes = std::get_if<shell::ReplyBytes>(&reply)) {
    response.headers[status_header] = "ok";
    response.headers["content-type"] = "application/octet-stream";
    response.body = bytes->bytes;
  } else {
    response.headers[status_header] = "error";
    response.headers["content-type"] = "application/json";
    response.body = bytes_of(error_json(std::get<shell::ReplyError>(reply).value));
  }
  return with_access_headers(std::move(response));
}

void serve_protocol_request(const Dispatcher& dispatcher, const shell::AppHandle& handle,
                            shell::SchemeRequest request,
                            std::function<void(shell::SchemeResponse)> respond) {
  // Preflight is answered before any window or parse check, with an empty body and every request
  // header allowed.
  if (request.method == "OPTIONS") {
    shell::SchemeResponse response;
    response.headers["access-control-allow-headers"] = "*";
    response.headers["content-type"] = "text/plain";
    respond(with_access_headers(std::move(response)));
    return;
  }
  if (request.method != "POST") {
    respond(plain_text(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!handle.get_window(request.window)) {
    respond(plain_text(500, "failed to acquire webview reference"));
    return;
  }
  // A parse failure is answered with status 500 and the parser's message as plain text.
  auto call = parse_scheme_request(request);
  if (!call) {
    respond(plain_text(500, call.error().message));
    return;
  }
  dispatcher.dispatch(
      handle, std::move(*call), request.window, request.webview,
      [respond = std::move(respond)](shell::Reply reply) { respond(scheme_response(reply)); });
}

shell::Responder message_responder(const shell::AppHandle& handle, shell::Label window,
                                   std::string command, std::uint32_t callback, std::uint32_t error,
                                   bool protocol_blocked) {
  // Replies to the channel fetch command, and every reply when the page's protocol is blocked,
  // skip the reply channel and go through scripts.
  const bool channel_allowed = command != kChannelFetchCommand && !protocol_blocked;
  return [handle, window = std::move(window), channel_allowed, callback,
          error](shell::Reply reply) {
    if (auto* json = std::get_if<shell::ReplyJson>(&reply)) {
      const std::string& text = json->json;
      // Only JSON text starting with '{' or '[' goes over the channel; "null", "42" or an empty
      // string go through reply_script instead.
      if (channel_allowed && !text.empty() && (text.front() == '{' || text.front() == '[')) {
        send_on_reply_channel(handle, window, callback, JsonText{std::move(json->json)});
      } else {
        evaluate_in(handle, window, reply_script(callback, text));
      }
    } else if (auto* bytes = std::get_if<shell::ReplyBytes>(&reply)) {
      if (channel_allowed) {
        send_on_reply_channel(handle, window, callback, std::move(bytes->bytes));
      } else {
        // Without the channel, bytes become JSON text through nlohmann::json before going into the
        // reply script.
        evaluate_in(handle, window, reply_script(callback, nlohmann::json(bytes->bytes).dump()));
      }
    } else {
      // Errors always go through a script, addressed to the error callback id rather than the
      // success one.
      evaluate_in(handle, window,
                  reply_script(error, error_json(std::get<shell::ReplyError>(reply).value)));
    }
  };
}

void serve_message(const Dispatcher& dispatcher, const shell::AppHandle& handle,
                   const shell::ScriptMessage& message) {
  // A message whose window is gone is dropped with no reply.
  if (!handle.get_window(message.window)) return;
  auto call = parse_message(message);
  if (!call) {
    // With nothing parsed there are no callback ids to answer, so the failure only reaches the
    // page's console.
    evaluate_in(handle, message.window, console_error_script(call.error().message));
    return;
  }
  // Command and callback ids are copied into the responder here, before call->request is moved
  // into dispatch on the next statement.
  auto respond =
      message_responder(handle, message.window, call->request.command, call->request.callback,
                        call->request.error, call->protocol_blocked);
  dispatcher.dispatch(handle, std::move(call->request), message.window, message.webview,
                      std::move(respond));
}

}  // namespace morvane::bridge
