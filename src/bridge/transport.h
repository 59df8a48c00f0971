// The two transports' shell sides: the "ipc" protocol and the message channel.
#pragma once

#include <functional>

#include "bridge/dispatcher.h"
#include "shell/app.h"
#include "shell/types.h"

namespace morvane::bridge {

// A command's reply as the protocol transport's response.
shell::SchemeResponse scheme_response(const shell::Reply& reply);

// Serves one request to the protocol: answers OPTIONS and refuses other methods
// itself, parses POSTs and hands them to the dispatcher. Main thread.
void serve_protocol_request(const Dispatcher& dispatcher, const shell::AppHandle& handle,
                            shell::SchemeRequest request,
                            std::function<void(shell::SchemeResponse)> respond);

// Delivers a reply on the message transport: reply scripts, or a reply channel
// for JSON objects and arrays and for bytes when the page's protocol still works.
shell::Responder message_responder(const shell::AppHandle& handle, shell::Label window,
                                   std::string command, std::uint32_t callback, std::uint32_t error,
                                   bool protocol_blocked);

// Serves one posted message. Main thread.
void serve_message(const Dispatcher& dispatcher, const shell::AppHandle& handle,
                   const shell::ScriptMessage& message);

}  // namespace morvane::bridge
