// The client's range of local ports, from the profile: [CLIENT] Ports=first-last (or one port),
// 721-731 without it. kest and kestwatch read it once, at their start.
#pragma once
#include <optional>
#include <string_view>

#include "socket/reserved.h"
#include "submit/settings.h"

constexpr const char* kClientSection = "CLIENT";
constexpr const char* kClientPortsKey = "Ports";

// The range that `text` names ("721-731", "600", blanks around either number allowed), each
// port from 1 to 1023 and the first not above the last. Returns nothing when it names none.
std::optional<sock::PortRange> ParsePortRange(std::string_view text);

// Reads [CLIENT] Ports= into `settings.ports`. Returns true; false after a message on standard
// error naming `program`, the file and the value when the value is no range, for the program
// to end with status 1.
bool ReadClientPorts(const char* program, SubmitSettings& settings);
