// The request lines of glim and zorp.
// Every value passes through WireText, so no value can end the line early or add another.
#pragma once
#include <string>

#include "common/lpd.h"

// The queue-state request: octet 3 (4 when `longForm`), `printer`, a space, `list`, LF.
std::string ComposeQueueRequest(bool longForm, const std::string& printer, const std::string& list);

// The removal request: octet 5, `printer`, a space, `agent`, a space, `list`, LF.
std::string ComposeRemoveRequest(const std::string& printer, const std::string& agent,
                                 const std::string& list);
