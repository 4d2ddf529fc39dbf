// The index of a job queue folder, over SQLite.
#include "server/queueindex.h"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// How long a change waits for another process's change to the index before it gives up (the
// store then leaves the job to the queue's check).
constexpr int kBusyMs = 10000;
// The memory a connection may keep of the index's pages: the listening process stays small
// whatever the queue holds.
constexpr int kCachePages = 64;
// The version of the layout below, kept in the database's user_version.
constexpr int kLayoutVersion = 2;

// The version is set by the script's last statement, so a run that stops halfway leaves the old
// number and the next open runs it again; IF NOT EXISTS and OR IGNORE let the repeat pass over
// what is already there. That number must equal kLayoutVersion, or every open would run the
// script. The triggers keep counts in step with jobs: a job going from state 0 to state 1 takes
// one from the first group, whose row is deleted if it reaches 0, and adds one to the second.
constexpr const char* kLayout = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS jobs(name TEXT PRIMARY KEY, number INTEGER NOT NULL, output TEXT NOT NULL,
    place TEXT NOT NULL, state INTEGER NOT NULL, stamp INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS jobs_by_place ON jobs(place, name);
CREATE INDEX IF NOT EXISTS jobs_by_place_state ON jobs(place, state, name);
CREATE INDEX IF NOT EXISTS jobs_by_state ON jobs(state, name);
CREATE INDEX IF NOT EXISTS jobs_by_number ON jobs(number);
CREATE INDEX IF NOT EXISTS jobs_by_stamp ON jobs(stamp);
CREATE TABLE IF NOT EXISTS counts(place TEXT, output TEXT, state INTEGER, jobs INTEGER NOT NULL,
    PRIMARY KEY(place, output, state)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS facts(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT OR IGNORE INTO facts VALUES('stamp', 0);
CREATE TRIGGER IF NOT EXISTS counted_in AFTER INSERT ON jobs BEGIN
    INSERT INTO counts VALUES(new.place, new.output, new.state, 1) ON CONFLICT DO UPDATE SET jobs = jobs + 1;
END;
CREATE TRIGGER IF NOT EXISTS counted_out AFTER DELETE ON jobs BEGIN
    UPDATE counts SET jobs = jobs - 1 WHERE place = old.place AND output = old.output AND state = old.state;
    DELETE FROM counts WHERE place = old.place AND output = old.output AND state = old.state AND jobs <= 0;
END;
CREATE TRIGGER IF NOT EXISTS counted_over AFTER UPDATE OF place, output, state ON jobs BEGIN
    UPDATE counts SET jobs = jobs - 1 WHERE place = old.place AND output = old.output AND state = old.state;
    DELETE FROM counts WHERE place = old.place AND output = old.output AND state = old.state AND jobs <= 0;
    INSERT INTO counts VALUES(new.place, new.output, new.state, 1) ON CONFLICT DO UPDATE SET jobs = jobs + 1;
END;
PRAGMA user_version = 2;
)";

// Must run before the change in the same transaction: the statements below read this fact, so the
// rows changed together all carry the same new stamp.
constexpr const char* kNextStamp = "UPDATE facts SET value = value + 1 WHERE key = 'stamp'";
// A known name is updated in place, so counted_over fires and not counted_out and counted_in. It
// fires even when place, output and state keep their values; the count then goes down and up by
// one.
constexpr const char* kUpsert =
    "INSERT INTO jobs VALUES(?1, ?2, ?3, ?4, ?5, (SELECT value FROM facts WHERE key = 'stamp')) "
    "ON CONFLICT(name) DO UPDATE SET number = excluded.number, output = excluded.output, place = excluded.place, "
    "state = excluded.state, stamp = excluded.stamp";
constexpr const char* kSetState =
    "UPDATE jobs SET state = ?2, stamp = (SELECT value FROM facts WHERE key = 'stamp') WHERE name = ?1";
constexpr const char* kDelete = "DELETE FROM jobs WHERE name = ?1";
constexpr const char* kColumns = "SELECT name, number, output, place, state FROM jobs ";
// The four endings share their parameter numbers (?1 the name to go on after, ?2 the limit, ?3 the
// place, ?4 the state), so IndexedJobs can bind without regard to which one it chose.
constexpr const char* kAll = "WHERE name > ?1 ORDER BY name LIMIT ?2";
// ORDER BY repeats the columns of jobs_by_state in their order, so rows can come sorted from that
// index and LIMIT ends the read early.
constexpr const char* kInState = "WHERE state = ?4 AND name > ?1 ORDER BY state, name LIMIT ?2";
constexpr const char* kOfPlace = "WHERE place = ?3 AND name > ?1 ORDER BY place, name LIMIT ?2";
constexpr const char* kOfPlaceInState =
    "WHERE place = ?3 AND state = ?4 AND name > ?1 ORDER BY place, state, name LIMIT ?2";
constexpr const char* kNumbered = "WHERE number = ?1 LIMIT 1";
constexpr const char* kBefore = "SELECT COUNT(*) FROM jobs WHERE place = ?1 AND name < ?2 AND state <> ?3";
constexpr const char* kHasName = "SELECT 1 FROM jobs WHERE name = ?1";
constexpr const char* kCounts = "SELECT place, output, state, jobs FROM counts ORDER BY place, output, state";
constexpr const char* kCountsOf = "SELECT place, output, state, jobs FROM counts WHERE place = ?1 ORDER BY output, state";
// A removed job has no row left, so removals do not show up here.
constexpr const char* kChanges = "SELECT place, output, stamp FROM jobs WHERE stamp > ?1 ORDER BY stamp";
constexpr const char* kStamp = "SELECT value FROM facts WHERE key = 'stamp'";
constexpr const char* kMovePlace =
    "UPDATE jobs SET place = ?3, stamp = (SELECT value FROM facts WHERE key = 'stamp') WHERE place = ?1 AND output = ?2";
// The layout does not insert this fact, so an index made anew counts as unchecked. The row's
// presence is the answer; its value is not looked at.
constexpr const char* kChecked = "SELECT value FROM facts WHERE key = 'checked'";
constexpr const char* kNoteChecked = "INSERT OR REPLACE INTO facts VALUES('checked', 1)";

// This process's connection to one folder's index, and its prepared statements.
struct Connection {
    // The process that opened `db`; 0 matches no running process.
    pid_t pid = 0;
    std::string folder;
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;  // by their text
};
Connection open;  // the one connection of this process

void Close(Connection& connection)
{
    // Statements go first: sqlite3_close_v2 keeps a connection alive until its last statement is
    // finalized.
    for (auto& [text, statement] : connection.statements)
        sqlite3_finalize(statement);
    connection.statements.clear();
    if (connection.db != nullptr)
        sqlite3_close_v2(connection.db);
    connection.db = nullptr;
    connection.folder.clear();
}

// Before this process starts a child: no connection may be shared with it.
void CloseBeforeFork()
{
    // Runs in the parent just before the fork, so both sides go on with `db` null and each opens
    // its own connection at its next Use.
    Close(open);
}

// True when `code` says the file is no database of ours: it is then made anew (the folder is
// the truth, and the queue's check fills it again).
bool Unreadable(int code)
{
    // Other errors, such as a busy or full database, must not count here, since Use deletes the
    // files on a true answer.
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Opens the index of `folder` at `path` and lays it out. Returns the database's code.
int OpenAt(const std::string& path, sqlite3*& db)
{
    // With NOMUTEX SQLite does no locking of its own for this connection, so two threads must not
    // use it at once.
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
    if (code != SQLITE_OK)
        return code;
    // Set before the first read, so that one waits for a lock too.
    sqlite3_busy_timeout(db, kBusyMs);
    sqlite3_exec(db, ("PRAGMA cache_size = " + std::to_string(kCachePages)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* version = nullptr;
    // Opening does not yet read the file, so a damaged or foreign one can pass sqlite3_open_v2.
    // This read brings the error out, in time for Use to replace the file.
    code = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
    int laidOut = 0;
    if (code == SQLITE_OK && (code = sqlite3_step(version)) == SQLITE_ROW)
        laidOut = sqlite3_column_int(version, 0);
    sqlite3_finalize(version);
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return code;
    // The usual case: the index is laid out already and opening it writes nothing.
    if (laidOut == kLayoutVersion)
        return SQLITE_OK;
    return sqlite3_exec(db, kLayout, nullptr, nullptr, nullptr);
}

// This process's connection to the index of `folder`, opened when needed. Returns it, or null
// when the index cannot be used.
Connection* Use(const std::string& folder)
{
    // The static makes this happen once, at the first Use; a child inherits the handler along with
    // the variable.
    static bool registered = pthread_atfork(CloseBeforeFork, nullptr, nullptr) == 0;
    (void)registered;
    // Only one folder's index is open at a time. Asking for another folder closes this connection
    // and finalizes its statements, so no Statement may be alive across a Use of a different
    // folder.
    if (open.db != nullptr && open.pid == ::getpid() && open.folder == folder)
        return &open;
    // A connection inherited from a parent is dropped without being closed, because closing it
    // here could disturb the locks and files the parent still relies on.
    if (open.pid == ::getpid())
        Close(open);
    else
        open = Connection {};  // one a parent left (never used here)
    const std::string path = folder + ".index";
    sqlite3* db = nullptr;
    int code = OpenAt(path, db);
    if (Unreadable(code)) {
        sqlite3_close_v2(db);
        db = nullptr;
        // The log and shared memory files go with the database, as a leftover log belongs to the
        // old content. For the folder "q" these are q.index, q.index-wal and q.index-shm.
        for (const char* ending : {"", "-wal", "-shm"})
            ::unlink((path + ending).c_str());
        code = OpenAt(path, db);
    }
    if (code != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, so it is released here.
        // `open.db` stays null and the next Use tries again.
        sqlite3_close_v2(db);
        return nullptr;
    }
    open.pid = ::getpid();
    open.folder = folder;
    open.db = db;
    return &open;
}

// A prepared statement of the connection, bound afresh each use and reset when it goes.
class Statement {
public:
    Statement(Connection& connection, const std::string& text)
    {
        // The connection owns the prepared statement and this object only borrows it. Two live
        // Statements with the same text would share it and disturb each other's rows, so keep one
        // at a time.
        auto found = connection.statements.find(text);
        if (found == connection.statements.end()) {
            sqlite3_stmt* prepared = nullptr;
            // A text that fails to compile is not stored, so the next use tries it again; this
            // object stays without a statement and Step answers SQLITE_ERROR.
            if (sqlite3_prepare_v3(connection.db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
                SQLITE_OK)
                return;
            found = connection.statements.emplace(text, prepared).first;
        }
        statement_ = found->second;
    }
    ~Statement()
    {
        if (statement_ != nullptr) {
            // Ends the read as well: IndexedJobNumbered stops at its first row, and without the
            // reset its read transaction would stay open on an ageing view of the index.
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ready() const { return statement_ != nullptr; }
    Statement& Bind(int at, const std::string& text)
    {
        // SQLITE_TRANSIENT has SQLite copy the text, so the string may go before the step. The
        // result is not looked at; without a statement the bind does nothing and the failure shows
        // at Step.
        sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int at, int64_t value)
    {
        sqlite3_bind_int64(statement_, at, value);
        return *this;
    }
    // Steps once. Returns SQLITE_ROW, SQLITE_DONE or the error.
    int Step() { return statement_ != nullptr ? sqlite3_step(statement_) : SQLITE_ERROR; }
    std::string Text(int column) const
    {
        // The text is asked for before its length, since fetching it may convert the value and
        // change the byte count.
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                             static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                               : std::string();
    }
    int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Runs `text` (no rows) on `connection`. Returns true when it was done.
bool Run(Connection& connection, const std::string& text)
{
    Statement statement(connection, text);
    return statement.Step() == SQLITE_DONE;
}

// Runs `change` (binding and stepping statements of the connection, returning true when done)
// in one write transaction on the index of `folder`, with a new stamp. Returns true when it was
// made.
template <typename Change>
bool Write(const std::string& folder, Change change)
{
    Connection* connection = Use(folder);
    // IMMEDIATE takes the write lock at once, so waiting for another process happens here, under
    // the busy timeout, and not halfway through the change.
    if (connection == nullptr || !Run(*connection, "BEGIN IMMEDIATE"))
        return false;
    // `change` gets the connection and must not begin a transaction itself. Its statements are
    // reset as it returns, before COMMIT runs.
    if (Run(*connection, kNextStamp) && change(*connection) && Run(*connection, "COMMIT"))
        return true;
    // Also undoes the new stamp, so a failed change leaves no trace.
    Run(*connection, "ROLLBACK");
    return false;
}

// The job of the current row of `statement` (kColumns).
IndexedJob JobOf(const Statement& statement)
{
    return IndexedJob {statement.Text(0), static_cast<unsigned>(statement.Integer(1)), statement.Text(2),
                       statement.Text(3), static_cast<int>(statement.Integer(4))};
}

}  // namespace

bool IndexJob(const std::string& folder, const IndexedJob& job)
{
    return Write(folder, [&job](Connection& connection) {
        Statement upsert(connection, kUpsert);
        upsert.Bind(1, job.name).Bind(2, job.number).Bind(3, job.output).Bind(4, job.place).Bind(5, job.state);
        return upsert.Step() == SQLITE_DONE;
    });
}

// A name without a row is no error: the update touches nothing, the stamp still moves on and the
// answer is true.
bool IndexJobState(const std::string& folder, const std::string& name, int state)
{
    return Write(folder, [&](Connection& connection) {
        Statement update(connection, kSetState);
        update.Bind(1, name).Bind(2, state);
        return update.Step() == SQLITE_DONE;
    });
}

bool UnindexJob(const std::string& folder, const std::string& name)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return false;
    // Needs no Write: a single DELETE is its own transaction, its trigger included, and no row
    // remains to carry a stamp.
    Statement remove(*connection, kDelete);
    remove.Bind(1, name);
    return remove.Step() == SQLITE_DONE;
}

std::optional<std::vector<IndexedJob>> IndexedJobs(const std::string& folder, const IndexRange& range)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    const char* where = range.place.empty() ? (range.state ? kInState : kAll) : (range.state ? kOfPlaceInState : kOfPlace);
    Statement select(*connection, std::string(kColumns) + where);
    // The default limit, SIZE_MAX, would turn into -1 in the cast, so it is capped at the largest
    // value SQLite's integers hold.
    select.Bind(1, range.after).Bind(2, range.limit > INT64_MAX ? INT64_MAX : static_cast<int64_t>(range.limit));
    if (!range.place.empty())
        select.Bind(3, range.place);
    if (range.state)
        select.Bind(4, *range.state);
    std::vector<IndexedJob> jobs;
    int code;
    while ((code = select.Step()) == SQLITE_ROW)
        jobs.push_back(JobOf(select));
    // An error after some rows drops them all, so a caller never takes a partial list for the
    // whole one.
    if (code != SQLITE_DONE)
        return std::nullopt;
    return jobs;
}

std::optional<IndexedJob> IndexedJobNumbered(const std::string& folder, unsigned number)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    Statement select(*connection, std::string(kColumns) + kNumbered);
    select.Bind(1, number);
    // No row and an error give the same answer here; IndexedNumberInUse tells them apart.
    if (select.Step() != SQLITE_ROW)
        return std::nullopt;
    return JobOf(select);
}

std::optional<uint64_t> IndexedJobsBefore(const std::string& folder, const std::string& place, const std::string& name,
                                          int notState)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    Statement select(*connection, kBefore);
    // The named job itself is not counted, and it need not have a row. With jobs a, b and c in the
    // place and b in `notState`, the answer for c is 1.
    select.Bind(1, place).Bind(2, name).Bind(3, notState);
    if (select.Step() != SQLITE_ROW)
        return std::nullopt;
    return static_cast<uint64_t>(select.Integer(0));
}

std::optional<bool> IndexedNumberInUse(const std::string& folder, unsigned number)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    Statement select(*connection, std::string(kColumns) + kNumbered);
    select.Bind(1, number);
    int code = select.Step();
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return std::nullopt;
    return code == SQLITE_ROW;
}

std::optional<std::vector<bool>> IndexedNames(const std::string& folder, const std::vector<std::string>& names)
{
    Connection* connection = Use(folder);
    // The transaction holds one view of the index for all the names, so changes by other processes
    // in between cannot mix into the answers.
    if (connection == nullptr || !Run(*connection, "BEGIN"))
        return std::nullopt;
    std::vector<bool> known;
    for (const std::string& name : names) {
        Statement select(*connection, kHasName);
        select.Bind(1, name);
        int code = select.Step();
        // Leaving early makes `known` shorter than `names`, which is how the failure is noticed
        // below, after the transaction has been ended.
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            break;
        known.push_back(code == SQLITE_ROW);
    }
    Run(*connection, "COMMIT");
    if (known.size() != names.size())
        return std::nullopt;
    return known;
}

std::optional<std::vector<IndexedCount>> IndexedCounts(const std::string& folder, const std::string& place)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    // Reads the totals the triggers keep, so the cost follows the number of groups, not of jobs.
    Statement select(*connection, place.empty() ? kCounts : kCountsOf);
    if (!place.empty())
        select.Bind(1, place);
    std::vector<IndexedCount> counts;
    int code;
    while ((code = select.Step()) == SQLITE_ROW)
        counts.push_back(IndexedCount {select.Text(0), select.Text(1), static_cast<int>(select.Integer(2)),
                                       static_cast<uint64_t>(select.Integer(3))});
    if (code != SQLITE_DONE)
        return std::nullopt;
    return counts;
}

std::optional<std::vector<std::pair<std::string, std::string>>> IndexedChangesSince(const std::string& folder,
                                                                                   uint64_t& stamp)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    Statement select(*connection, kChanges);
    select.Bind(1, static_cast<int64_t>(stamp));
    std::map<std::string, std::string> places;
    uint64_t last = stamp;
    int code;
    while ((code = select.Step()) == SQLITE_ROW) {
        // Rows come in stamp order and the first output name of a place is kept. From stamp 5,
        // rows (A, x, 6), (B, y, 7) and (A, z, 9) give A with x and B with y, and `stamp` becomes
        // 9.
        places.try_emplace(select.Text(0), select.Text(1));
        last = static_cast<uint64_t>(select.Integer(2));
    }
    if (code != SQLITE_DONE)
        return std::nullopt;
    // Moved only after a complete read, so a failed call can be repeated from the same stamp
    // without missing a change.
    stamp = last;
    return std::vector<std::pair<std::string, std::string>>(places.begin(), places.end());
}

std::optional<uint64_t> IndexedStamp(const std::string& folder)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    // This can be higher than any row's stamp, as the last job changed may have been removed
    // since.
    Statement select(*connection, kStamp);
    if (select.Step() != SQLITE_ROW)
        return std::nullopt;
    return static_cast<uint64_t>(select.Integer(0));
}

bool IndexMovePlace(const std::string& folder, const std::string& place, const std::string& output,
                    const std::string& now)
{
    return Write(folder, [&](Connection& connection) {
        Statement update(connection, kMovePlace);
        // Jobs of the same place under another output name stay where they are. The moved ones
        // share one stamp, and counted_over carries their counts to the new place.
        update.Bind(1, place).Bind(2, output).Bind(3, now);
        return update.Step() == SQLITE_DONE;
    });
}

std::optional<bool> IndexWasChecked(const std::string& folder)
{
    Connection* connection = Use(folder);
    if (connection == nullptr)
        return std::nullopt;
    Statement select(*connection, kChecked);
    int code = select.Step();
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return std::nullopt;
    return code == SQLITE_ROW;
}

void IndexChecked(const std::string& folder)
{
    // A failure is not reported; the fact is then missing and IndexWasChecked goes on answering
    // false.
    if (Connection* connection = Use(folder))
        Run(*connection, kNoteChecked);
}

void CloseQueueIndex()
{
    // A connection inherited from a parent is left alone, as in Use.
    if (open.pid == ::getpid())
        Close(open);
}
