// The counters file: its layout, the slots of the printers, the counts and their reading.
#include "server/counters.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <span>
#include <string_view>

#include "platform/mappedfile.h"
#include "platform/spooldir.h"
#include "server/destination.h"

namespace {

// The file's name in the spool folder; a new layout takes a new name, so a file of an older one
// is never read as this one.
constexpr const char* kCountersFile = "counters.1";
constexpr mode_t kCountersMode = 0640;    // readable by the server's group (the status process)
constexpr mode_t kSpoolFolderMode = 0750;
// The file's first octets, which say it is a counters file set up.
constexpr char kMagic[16] = "vant counters 1";

// A slot's state.
constexpr uint32_t kFree = 0;    // never taken
constexpr uint32_t kNaming = 1;  // being taken (or left so by a process killed meanwhile)
constexpr uint32_t kNamed = 2;   // the printer of its name

// One printer's counters, as the file holds them. Every number is changed only atomically.
struct Slot {
    uint32_t state;
    uint32_t unused;
    char name[kMaxCountedName + 1];
    uint64_t received;
    uint64_t printed;
    uint64_t failed;
    uint64_t octets;
    uint64_t refused[kRefusalCauses];
    uint64_t waits[kWaitBuckets];
    uint64_t waitedMs;
};

struct CountersFile {
    char magic[sizeof kMagic];
    uint64_t unused[6];
    Slot slots[kCountedPrinters + 1];  // the first is "", the others taken by name
};
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free);

// This process's mapping of the counters file (its children use the one they inherit).
struct Mapping {
    std::string path;
    MappedFile map;
    CountersFile* file() const { return reinterpret_cast<CountersFile*>(map.Bytes().data()); }
};
Mapping mapping;

void Add(uint64_t& field, uint64_t value)
{
    std::atomic_ref<uint64_t>(field).fetch_add(value, std::memory_order_relaxed);
}

uint64_t Load(const uint64_t& field)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(field)).load(std::memory_order_relaxed);
}

uint32_t StateOf(const Slot& slot)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(slot.state)).load(std::memory_order_acquire);
}

bool IsSetUp(std::span<const std::byte> bytes)
{
    return std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

void SetUp(std::span<std::byte> bytes)
{
    // The file comes as zeros: every slot free, every count 0.
    auto* file = reinterpret_cast<CountersFile*>(bytes.data());
    std::atomic_ref<uint32_t>(file->slots[0].state).store(kNamed, std::memory_order_release);
    std::memcpy(file->magic, kMagic, sizeof kMagic);
}

// The first slot of name `name` in its probe order, from 1.
size_t FirstProbe(std::string_view name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    return 1 + hash % kCountedPrinters;
}

// The slot named `name` in `file`; null when there is none. With `claim` (the file's lock held),
// the first slot free or left being taken on the way is taken for it instead of none.
Slot* Find(CountersFile& file, std::string_view name, bool claim)
{
    if (name.empty())
        return &file.slots[0];
    for (size_t step = 0, at = FirstProbe(name); step < kCountedPrinters; ++step, at = at % kCountedPrinters + 1) {
        Slot& slot = file.slots[at];
        const uint32_t state = StateOf(slot);
        if (state == kNamed && name == slot.name)
            return &slot;
        if (state == kNamed || (state == kNaming && !claim))
            continue;
        if (!claim)
            return nullptr;  // names are only added, each before the first free slot of its probes
        std::atomic_ref<uint32_t>(slot.state).store(kNaming, std::memory_order_relaxed);
        std::memset(slot.name, 0, sizeof slot.name);
        name.copy(slot.name, name.size());
        std::atomic_ref<uint32_t>(slot.state).store(kNamed, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

// The slot that counts for printer `printer`, taken for it at its first count; the slot of ""
// when every slot is taken. Null when the counters file cannot be used.
Slot* SlotFor(const std::string& printer)
{
    if (!mapping.map.IsOpen() && !MapCounters())
        return nullptr;
    CountersFile& file = *mapping.file();
    const std::string name = CountedName(printer);
    if (Slot* slot = Find(file, name, false))
        return slot;
    // Taken under the file's lock, on a descriptor of this call's own, so that two processes
    // taking a slot for one name at once take one.
    FileLock lock(mapping.path);
    Slot* slot = lock.Held() ? Find(file, name, true) : nullptr;
    return slot != nullptr ? slot : &file.slots[0];
}

// The bucket of a wait of `waited`.
size_t BucketOf(std::chrono::milliseconds waited)
{
    size_t bucket = 0;
    while (bucket < kWaitBucketSeconds.size() &&
           waited > std::chrono::seconds(kWaitBucketSeconds[bucket]))
        ++bucket;
    return bucket;
}

}  // namespace

std::string CountersPath()
{
    return SpoolDirectory() + "/" + kCountersFile;
}

bool MapCounters()
{
    const std::string path = CountersPath();
    if (mapping.map.IsOpen() && mapping.path == path)
        return true;
    MakeDirectories(SpoolDirectory(), kSpoolFolderMode);
    mapping.map = MappedFile::Shared(path, sizeof(CountersFile), kCountersMode, IsSetUp, SetUp);
    mapping.path = mapping.map.IsOpen() ? path : "";
    return mapping.map.IsOpen();
}

std::string CountedName(const std::string& name)
{
    if (name.size() > kMaxCountedName)
        return "";
    if (!IsDeviceName(name))
        return name;
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void CountReceived(const std::string& printer)
{
    if (Slot* slot = SlotFor(printer))
        Add(slot->received, 1);
}

void CountPrinted(const std::string& printer, uint64_t octets, std::optional<std::chrono::milliseconds> waited)
{
    Slot* slot = SlotFor(printer);
    if (slot == nullptr)
        return;
    Add(slot->printed, 1);
    Add(slot->octets, octets);
    if (waited) {
        const auto ms = std::max(*waited, std::chrono::milliseconds(0));
        Add(slot->waits[BucketOf(ms)], 1);
        Add(slot->waitedMs, static_cast<uint64_t>(ms.count()));
    }
}

void CountFailed(const std::string& printer)
{
    if (Slot* slot = SlotFor(printer))
        Add(slot->failed, 1);
}

void CountRefused(const std::string& printer, Refusal cause)
{
    if (Slot* slot = SlotFor(printer))
        Add(slot->refused[static_cast<size_t>(cause)], 1);
}

std::vector<PrinterCounts> ReadCounters()
{
    MappedFile map = MappedFile::ForReading(CountersPath(), sizeof(CountersFile));
    if (!map.IsOpen() || !IsSetUp(map.Bytes()))
        return {};
    const auto& file = *reinterpret_cast<const CountersFile*>(map.Bytes().data());
    std::map<std::string, PrinterCounts> byName;
    for (const Slot& slot : file.slots) {
        if (StateOf(slot) != kNamed)
            continue;
        const std::string name(slot.name, strnlen(slot.name, sizeof slot.name));
        PrinterCounts& counts = byName[name];
        counts.printer = name;
        counts.received += Load(slot.received);
        counts.printed += Load(slot.printed);
        counts.failed += Load(slot.failed);
        counts.octets += Load(slot.octets);
        for (size_t i = 0; i < kRefusalCauses; ++i)
            counts.refused[i] += Load(slot.refused[i]);
        for (size_t i = 0; i < kWaitBuckets; ++i)
            counts.waits[i] += Load(slot.waits[i]);
        counts.waitedMs += Load(slot.waitedMs);
    }
    std::vector<PrinterCounts> all;
    for (auto& [name, counts] : byName)
        all.push_back(std::move(counts));
    return all;
}
