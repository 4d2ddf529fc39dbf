// The status page's facts for programs: one JSON document, /status.json, whose schema is
// kStatusSchema in version kStatusSchemaVersion (docs/status.md describes every member). A
// later version adds members; one that changes or removes a member has a new number.
#pragma once
#include <string>

#include "server/statusfacts.h"

constexpr const char* kStatusSchema = "vant-status";
constexpr int kStatusSchemaVersion = 1;

// The document for `facts`. Returns it, LF-ended.
std::string StatusJson(const StatusFacts& facts);
