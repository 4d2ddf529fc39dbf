// Each client address's share of the workers, judged by the spare that takes a connection: the
// workers serving connections keep their clients' addresses in memory shared by the server and
// its workers (a slot each, as the job memory pool's), so that a spare needs no word from the
// server to refuse an address that already has its share.
#pragma once
#include <string>

#include "server/settings.h"

// Admits the client at `address` (its text) to the worker of slot `slot`, unless the address
// already has ConnectionsPerAddress(settings) workers while no more than that many of
// settings.workers are free: one host may use what nobody else needs, never the rest. An empty
// address (not known) is always admitted. Returns true when admitted: the slot then serves it.
bool AdmitClient(unsigned slot, const std::string& address, const ServerSettings& settings);

// Frees slot `slot` (its worker ended, or a spare that never served). Returns true when a
// worker was serving a client in it.
bool ReleaseClientSlot(unsigned slot);

// Maps the table before the first worker, so that every worker shares it. Returns nothing.
void ShareClientTable();
