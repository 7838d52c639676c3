#pragma once
// The relay's part of the protocol: where agents and viewers connect, the control messages the
// relay reads and writes, and the refusal texts the other parties show to people.
#include <string>
#include <string_view>

namespace relay::protocol {

inline constexpr std::string_view agentPaths[] = {"/remote/agent", "/agent"};
inline constexpr std::string_view viewerPaths[] = {"/remote/viewer", "/viewer"};

// Message types.
inline constexpr std::string_view typeRegister = "register";
inline constexpr std::string_view typeRegistered = "registered";
inline constexpr std::string_view typeJoin = "join";
inline constexpr std::string_view typeViewerJoined = "viewer_joined";
inline constexpr std::string_view typeViewerLeft = "viewer_left";
inline constexpr std::string_view typeKick = "kick";
inline constexpr std::string_view typeAuthOk = "auth_ok";  // the agent: the viewer proved the password
inline constexpr std::string_view typeError = "error";

// Refusal texts, shown as they are by agents and viewers.
inline constexpr std::string_view accessDenied = "Acesso ao servidor negado";
inline constexpr std::string_view invalidIdentity = "Identificação inválida";
inline constexpr std::string_view agentNotFound = "Computador não encontrado";
inline constexpr std::string_view agentBusy = "Computador ocupado";
inline constexpr std::string_view tooManyRegistrations = "Servidor ocupado, tente mais tarde";

// Text types the relay carries unchanged between a paired agent and viewer.
bool forwardedFromAgent(std::string_view type);
bool forwardedFromViewer(std::string_view type);

bool isAgentPath(std::string_view target);   // the query part of `target` is ignored
bool isViewerPath(std::string_view target);

bool validAgentID(std::string_view id);          // exactly 12 decimal digits
bool validOwnerSecret(std::string_view secret);  // exactly 32 lowercase hexadecimal characters

std::string controlMessage(std::string_view type);
std::string errorMessage(std::string_view text);
std::string viewerJoinedMessage(bool trusted);

}  // namespace relay::protocol
