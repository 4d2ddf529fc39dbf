// The shared table of the workers' clients.
#include "server/clientshare.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "platform/process.h"
#include "server/jobmemory.h"

namespace {

// What the worker processes know of each other's clients, one entry per slot. AdmitClient fills an
// entry and ReleaseClientSlot clears it, both under `lock`; an address counts only while `serving`
// is true.
struct ClientTable {
    pthread_mutex_t lock;  // process-shared and robust: a worker killed holding it loses nothing
    bool serving[kJobMemorySlots];
    char address[kJobMemorySlots][INET6_ADDRSTRLEN];
};

ClientTable& Table()
{
    // Made once, at the first call. That call must come from ShareClientTable before the workers
    // are started, so that they inherit this one table and its lock.
    static ClientTable& table = []() -> ClientTable& {
        ClientTable& made = MakeShared<ClientTable>();
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&made.lock, &attributes);
        pthread_mutexattr_destroy(&attributes);
        return made;
    }();
    return table;
}

// The table's lock while it lives; one left by a worker that died holding it is taken over (the
// table is consistent at every step of its users).
class Held {
public:
    explicit Held(ClientTable& table) : lock_(table.lock)
    {
        // EOWNERDEAD still means that the lock is now held. Unless the mutex is marked consistent
        // before it is unlocked, every later attempt to lock it fails.
        if (pthread_mutex_lock(&lock_) == EOWNERDEAD)
            pthread_mutex_consistent(&lock_);
    }
    ~Held() { pthread_mutex_unlock(&lock_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    pthread_mutex_t& lock_;
};

}  // namespace

bool AdmitClient(unsigned slot, const std::string& address, const ServerSettings& settings)
{
    // A slot beyond the table cannot be recorded, so its client is admitted uncounted.
    if (slot >= kJobMemorySlots)
        return true;
    ClientTable& table = Table();
    Held held(table);
    unsigned serving = 0, fromAddress = 0;
    for (unsigned other = 0; other < kJobMemorySlots; ++other) {
        // The caller's own slot is skipped, so what an earlier client left in it does not count
        // against the new one.
        if (!table.serving[other] || other == slot)
            continue;
        ++serving;
        fromAddress += address == table.address[other] ? 1 : 0;
    }
    const unsigned share = ConnectionsPerAddress(settings);
    // The minimum keeps the unsigned subtraction from wrapping when more slots are serving than
    // `workers` allows.
    const unsigned free = settings.workers - std::min(settings.workers, serving);
    // An address over its share is refused only when places run short. With 10 workers and a share
    // of 3, an address that has 3 connections is admitted while 5 are serving (5 free) but refused
    // at 7 (3 free). An empty address is not held to a share.
    if (!address.empty() && fromAddress >= share && free <= share)
        return false;
    std::strncpy(table.address[slot], address.c_str(), INET6_ADDRSTRLEN - 1);
    table.address[slot][INET6_ADDRSTRLEN - 1] = '\0';
    // Set after the address is complete, so a worker killed between the steps does not leave a
    // newly counted entry with half an address.
    table.serving[slot] = true;
    return true;
}

bool ReleaseClientSlot(unsigned slot)
{
    if (slot >= kJobMemorySlots)
        return false;
    ClientTable& table = Table();
    Held held(table);
    bool served = table.serving[slot];
    table.serving[slot] = false;
    table.address[slot][0] = '\0';
    // Tells whether the slot had a client, so releasing it a second time returns false.
    return served;
}

void ShareClientTable()
{
    Table();
}
