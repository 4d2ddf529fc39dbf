// Storage of the submission settings, with their initial values.
#include "submit/settings.h"

std::string printer;
const char* server = nullptr;
std::string user;
uint16_t quietflag = 0;
uint16_t fflag = 0;
uint16_t bflag = 0;
uint16_t retries = kDefaultRetries;
uint32_t delay = kDefaultDelay;
