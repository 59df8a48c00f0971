// Every identifier that the bridge script, the dispatcher and the service's pages
// share. The page-side scripts are generated from these, so a rename stays in step.
#pragma once

#include <string_view>

namespace morvane::bridge {

// Page globals.
inline constexpr std::string_view kBridgeObject = "__MORVANE_BRIDGE__";
inline constexpr std::string_view kShellMarker = "isMorvane";
inline constexpr std::string_view kEventSupportObject = "__MORVANE_EVENTS__";

// Members of the bridge object.
inline constexpr std::string_view kRegisterCallback = "registerCallback";
inline constexpr std::string_view kUnregisterCallback = "unregisterCallback";
inline constexpr std::string_view kRunCallback = "runCallback";
// Runs a callback from one `[id, value]` argument: the shell's answers call it.
inline constexpr std::string_view kReplyMember = "reply";
inline constexpr std::string_view kLocalAddress = "localAddress";
inline constexpr std::string_view kCallbacks = "callbacks";
inline constexpr std::string_view kPatternMember = "bridgePattern";
inline constexpr std::string_view kDirectPattern = "direct";

// Call records.
inline constexpr std::string_view kInvokeKeyField = "invokeKey";
inline constexpr std::string_view kProtocolBlockedFlag = "protocolBlocked";
inline constexpr std::string_view kToIpcKey = "__MORVANE_TO_IPC__";

// The protocol transport's scheme and headers (header lookups use the lower-case form).
inline constexpr std::string_view kProtocol = "ipc";
inline constexpr std::string_view kCallbackHeader = "Morvane-Callback";
inline constexpr std::string_view kErrorHeader = "Morvane-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Morvane-Invoke-Key";
inline constexpr std::string_view kReplyStatusHeader = "Morvane-Reply";
inline constexpr std::string_view kChannelDataHeader = "Morvane-Channel-Data";

// The message transport: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kMessageHandler = "ipc";

// Channels.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channels__|fetch_data";
static_assert(kChannelFetchCommand.size() == 30);

// The built-in application origin, "<name>.localhost" (no page files are built in).
inline constexpr std::string_view kAppHostName = "morvane";

}  // namespace morvane::bridge
