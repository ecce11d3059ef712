// The registry in SQLite: a table of keys (parent, name, class) and a table of values (name,
// type, bytes). Names are stored as UTF-16 with an upper-cased copy that lookups, uniqueness and
// the order of subkeys use, so that names match case-insensitively as the kernel's do. Every
// change is one transaction.
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <wdk/hxkernel.h>
#include <wdk/ke.h>
#include <wdk/zw.h>

#include "platform/wdk/HandleTable.h"
#include "platform/wdk/RegistryStore.h"
#include "platform/wdk/WideText.h"
#include "platform/wdk/ZwStatus.h"

namespace hx::wdk {
namespace {

// Implements the kernel's registry calls on a single SQLite database. A call checks the IRQL,
// takes the store's lock, turns a handle or a name into the row id of a key, and then reads or
// changes rows, with changes wrapped in a Transaction. Handles hold a row id plus the generation
// of the store that issued them, so opening or closing a store invalidates the older ones. Results
// leave through Record, which applies the buffer-length rules in one place. SQL runs through Stmt,
// which borrows prepared statements from a shared cache and returns them when it goes out of
// scope.
static_assert(std::endian::native == std::endian::little, "names are stored as UTF-16LE");

constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr ACCESS_MASK kGenericExecute = 0x20000000;
// Counted in UTF-16 code units and applied to each component of a path, not to the path as a
// whole.
constexpr size_t kMaxKeyNameChars = 255;
// Also in code units: 16383 of them are 32766 bytes, while a UNICODE_STRING can hold up to 65534,
// so CheckValueName has to test for it.
constexpr size_t kMaxValueNameChars = 16383;
constexpr int kSchemaVersion = 1;

// AUTOINCREMENT keeps SQLite from reusing the id of a deleted row, so a handle to a deleted key
// cannot come to mean a newer one. The cascades remove a key's values and subkeys with it, but
// work only while foreign_keys is on. The root is the row whose parent is NULL. Each statement is
// IF NOT EXISTS because the schema runs at every open.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL, upname BLOB NOT NULL, class BLOB NOT NULL,"
    " written INTEGER NOT NULL, volatile INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, upname);"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL, upname BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, upname);"
    // Values are enumerated in the order they were written: without this index every
    // enumeration step sorts the key's values in a temporary table.
    "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);";

// Keys every machine has, so that drivers can create their own below them.
const char16_t* const kStandardKeys[] = {
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum",
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
    u"\\Registry\\Machine\\Software",
    u"\\Registry\\Machine\\Hardware",
    u"\\Registry\\User",
};

// What a key handle refers to. The id has meaning only together with the generation it was issued
// under; access holds the rights after MapAccess, with no generic bits left.
struct KeyObject : KernelObject {
    KeyObject() : KernelObject(ObjectKind::Key) {}
    sqlite3_int64 id = 0;
    uint64_t generation = 0;
    ACCESS_MASK access = 0;
};

// The one open registry. The lock guards every field and is held for the whole of a call, so a
// sequence of queries sees no change from another thread. A null db means closed, and root is then
// 0.
struct Store {
    std::mutex lock;
    sqlite3* db = nullptr;
    uint64_t generation = 0;
    sqlite3_int64 root = 0;
};

Store& TheStore() {
    static Store* store = new Store;  // handles may outlive static destruction
    return *store;
}

// Stops the machine with a bug check instead of returning a status, so it comes before the lock is
// taken and before any argument is looked at.
void RequirePassive() {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > PASSIVE_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0);
}

// Replaces generic bits by the key rights they stand for, so that CheckAccess can compare plain
// bits. For example GENERIC_READ becomes KEY_READ, which includes KEY_QUERY_VALUE, so a value
// query passes later. Asking for the maximum allowed gives full access, as no security descriptor
// is consulted. Specific bits pass through unchanged.
ACCESS_MASK MapAccess(ACCESS_MASK a) {
    ACCESS_MASK mapped =
        a & ~(GENERIC_READ | GENERIC_WRITE | kGenericExecute | GENERIC_ALL | kMaximumAllowed);
    if (a & (GENERIC_READ | kGenericExecute))
        mapped |= KEY_READ;
    if (a & GENERIC_WRITE)
        mapped |= KEY_WRITE;
    if (a & (GENERIC_ALL | kMaximumAllowed))
        mapped |= KEY_ALL_ACCESS;
    return mapped;
}

// The stored spelling of a name: its code units in memory order, two bytes each, without a
// terminator. ColName reverses this.
std::string Bytes(std::u16string_view s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

// Upper-cased and big-endian, so that comparing the bytes orders names by code unit.
std::string UpBytes(std::u16string_view s) {
    // For example U+005A gives 00 5A and U+0141 gives 01 41, which compare in the right order. In
    // little-endian form they would be 5A 00 and 41 01, and the second would wrongly sort first.
    std::string out;
    out.reserve(s.size() * 2);
    for (char16_t c : UpcaseName(s)) {
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

// Prepared statements kept for reuse, per database and per statement text (the texts are the
// literals below, so their addresses name them): preparing is most of a small lookup's cost.
// A statement goes back reset and unbound; a database's are finalized before it closes.
class StatementCache {
public:
    // Hands out an idle statement or prepares a new one; null if the SQL does not compile. A
    // statement that is out is no longer in the list, so two users of the same text at once get
    // separate ones. Whoever takes it must pass it to Give with the same db and sql.
    sqlite3_stmt* Take(sqlite3* db, const char* sql) {
        {
            std::lock_guard hold(lock_);
            auto& idle = idle_[db][sql];
            if (!idle.empty()) {
                sqlite3_stmt* s = idle.back();
                idle.pop_back();
                return s;
            }
        }
        sqlite3_stmt* s = nullptr;
        // The length -1 reads the text up to its terminator. The persistent flag tells SQLite that
        // the statement will be kept for a long time.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return nullptr;
        }
        return s;
    }
    // Ignores the null that a failed Take returned, so the caller need not check for it.
    void Give(sqlite3* db, const char* sql, sqlite3_stmt* s) {
        if (!s)
            return;
        // The reset ends a query that stopped after its first row, which would otherwise keep its
        // read open. Bindings survive a reset, so they are cleared separately, which also frees
        // the copied blobs.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        std::lock_guard hold(lock_);
        idle_[db][sql].push_back(s);
    }
    // Reaches idle statements only, so each Stmt on this database must be destroyed before the
    // call.
    void Forget(sqlite3* db) {
        std::lock_guard hold(lock_);
        const auto it = idle_.find(db);
        if (it == idle_.end())
            return;
        for (auto& [sql, idle] : it->second)
            for (sqlite3_stmt* s : idle)
                sqlite3_finalize(s);
        // A later connection may get the same address; without this it would be handed statements
        // that were finalized with the old one.
        idle_.erase(it);
    }

private:
    std::mutex lock_;
    std::unordered_map<sqlite3*, std::unordered_map<const char*, std::vector<sqlite3_stmt*>>> idle_;
};

StatementCache& Statements() {
    static StatementCache* cache = new StatementCache;  // outlives the store's handles
    return *cache;
}

// Every database closes through here, its kept statements first.
void CloseDatabase(sqlite3* db) {
    // A connection with unfinalized statements is not really closed by sqlite3_close_v2 but
    // lingers until they are gone, and a file lock could linger with it.
    Statements().Forget(db);
    sqlite3_close_v2(db);
}

// One use of a cached statement, from construction to the end of the scope. Bind parameters,
// numbered from 1, then call Step, Row or Done, then read columns, numbered from 0. Binding calls
// return the object so that they chain. Several callers open an extra block just to end a Stmt
// early.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) : db_(db), sql_(sql), s_(Statements().Take(db, sql)) {}
    ~Stmt() { Statements().Give(db_, sql_, s_); }
    // A copy would give the same statement back to the cache twice.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Int(int i, sqlite3_int64 v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& Blob(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may bind temporaries such as
        // the result of UpBytes.
        sqlite3_bind_blob(s_, i, v.empty() ? "" : v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Blob(int i, const void* p, size_t n) {
        // With no bytes a non-null pointer is still needed: a null one would bind SQL NULL, which
        // the NOT NULL columns refuse, instead of an empty blob.
        sqlite3_bind_blob64(s_, i, n ? p : "", n, SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Null(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    // A statement that failed to prepare shows up here as an error, so Row and Done return false
    // and callers have one place to check.
    int Step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    bool Row() { return Step() == SQLITE_ROW; }
    bool Done() { return Step() == SQLITE_DONE; }
    sqlite3_int64 ColInt(int c) { return sqlite3_column_int64(s_, c); }
    std::string ColBlob(int c) {
        // SQLite returns a null pointer for a zero-length blob, hence the test below. The copy is
        // needed because the pointer is valid only until the next step or reset.
        const void* p = sqlite3_column_blob(s_, c);
        int n = sqlite3_column_bytes(s_, c);
        return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
    }
    std::u16string ColName(int c) {
        std::string b = ColBlob(c);
        // Two stored bytes make one code unit. They are copied rather than cast, as a byte buffer
        // promises no alignment for char16_t.
        std::u16string s(b.size() / 2, u'\0');
        std::memcpy(s.data(), b.data(), s.size() * 2);
        return s;
    }

private:
    sqlite3* db_;
    const char* sql_;
    sqlite3_stmt* s_ = nullptr;
};

// Runs text that may hold several statements, such as kSchema, and leaves nothing in the cache.
// Run takes a single statement and keeps it prepared.
bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One statement without rows, prepared once (a transaction's begin and end).
bool Run(sqlite3* db, const char* sql) {
    Stmt s(db, sql);
    return s.Done();
}

// Reads the connection's most recent error, so call it before other SQL runs on the same
// connection. Lack of memory, a full disk and an oversized value count as missing resources; other
// errors become a general failure.
NTSTATUS StoreFailure(sqlite3* db) {
    int rc = sqlite3_errcode(db);
    return (rc == SQLITE_NOMEM || rc == SQLITE_FULL || rc == SQLITE_TOOBIG)
               ? STATUS_INSUFFICIENT_RESOURCES
               : STATUS_UNSUCCESSFUL;
}

// One write transaction; rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so the lookups inside the transaction and the
    // write based on them cannot be separated by another writer. Check Ok before going on.
    explicit Transaction(sqlite3* db) : db_(db) { open_ = Run(db, "BEGIN IMMEDIATE"); }
    // Early returns rely on this: a function that leaves before Commit undoes what it did so far.
    // A Stmt declared after the transaction is destroyed first, so it is reset by the time the
    // rollback runs.
    ~Transaction() {
        if (open_)
            Run(db_, "ROLLBACK");
    }
    bool Ok() const { return open_; }
    NTSTATUS Commit() {
        if (!open_)
            return StoreFailure(db_);
        // Cleared first, so that the destructor does not roll back a transaction that Commit has
        // already dealt with.
        open_ = false;
        if (Run(db_, "COMMIT"))
            return STATUS_SUCCESS;
        Run(db_, "ROLLBACK");
        return StoreFailure(db_);
    }

private:
    sqlite3* db_;
    bool open_;
};

// System time in the kernel's 100-nanosecond units, stored as it is and handed out again as
// LastWriteTime.
LONGLONG Now() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
}

// Looks up a single component, not a path, and ignores case through upname. Returns 0 when nothing
// is found, which cannot be mistaken for a key because the generated ids start at 1.
sqlite3_int64 FindChild(sqlite3* db, sqlite3_int64 parent, std::u16string_view name) {
    Stmt s(db, "SELECT id FROM keys WHERE parent = ?1 AND upname = ?2");
    s.Int(1, parent).Blob(2, UpBytes(name));
    return s.Row() ? s.ColInt(0) : 0;
}

bool KeyExists(sqlite3* db, sqlite3_int64 id) {
    Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
    s.Int(1, id);
    return s.Row();
}

// False for a missing key as well as for a permanent one.
bool KeyIsVolatile(sqlite3* db, sqlite3_int64 id) {
    Stmt s(db, "SELECT volatile FROM keys WHERE id = ?1");
    s.Int(1, id);
    return s.Row() && s.ColInt(0) != 0;
}

// Updates the key's last write time. Callers run it inside their transaction, so the time is
// committed or rolled back along with the change it records.
void Touch(sqlite3* db, sqlite3_int64 id) {
    Stmt s(db, "UPDATE keys SET written = ?1 WHERE id = ?2");
    s.Int(1, Now()).Int(2, id).Done();
}

// A new key below parent; 0 on a store failure.
sqlite3_int64 InsertKey(sqlite3* db, sqlite3_int64 parent, std::u16string_view name,
                        const std::string& cls, bool isVolatile) {
    Stmt s(db,
           "INSERT INTO keys(parent, name, upname, class, written, volatile) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    // Parent 0 means the root. It is stored as NULL because 0 names no row and the foreign key
    // would reject it.
    if (parent) {
        s.Int(1, parent);
    } else {
        s.Null(1);
    }
    s.Blob(2, Bytes(name)).Blob(3, UpBytes(name)).Blob(4, cls).Int(5, Now()).Int(6, isVolatile);
    if (!s.Done())
        return 0;
    // A new subkey counts as a write to its parent.
    if (parent)
        Touch(db, parent);
    // Touch in between only updates, and an UPDATE leaves the last inserted id as it was.
    return sqlite3_last_insert_rowid(db);
}

// Finds or creates the root and then each standard path, all in one transaction. Keys that are
// there already are reused, so running it on an existing file adds only what is missing.
NTSTATUS EnsureStandardKeys(Store& st) {
    Transaction tx(st.db);
    if (!tx.Ok())
        return StoreFailure(st.db);
    {
        Stmt s(st.db, "SELECT id FROM keys WHERE parent IS NULL");
        st.root = s.Row() ? s.ColInt(0) : 0;
    }
    if (!st.root)
        st.root = InsertKey(st.db, 0, u"REGISTRY", {}, false);
    if (!st.root)
        return StoreFailure(st.db);
    for (const char16_t* path : kStandardKeys) {
        std::u16string_view rest(path);
        // The root row stands for this prefix, so the walk starts with the component after it.
        rest.remove_prefix(std::u16string_view(u"\\Registry\\").size());
        sqlite3_int64 id = st.root;
        while (!rest.empty()) {
            // For "Machine\Software" the first pass has cut at 7, takes "Machine" and leaves
            // "Software". The second finds no separator, so substr takes the rest and the loop
            // ends.
            size_t cut = rest.find(u'\\');
            std::u16string_view c = rest.substr(0, cut);
            sqlite3_int64 child = FindChild(st.db, id, c);
            if (!child)
                child = InsertKey(st.db, id, c, {}, false);
            if (!child)
                return StoreFailure(st.db);
            id = child;
            rest.remove_prefix(cut == std::u16string_view::npos ? rest.size() : cut + 1);
        }
    }
    return tx.Commit();
}

// Works on a store that is already closed too; the generation moves on in either case.
void CloseStore(Store& st) {
    if (st.db)
        CloseDatabase(st.db);
    st.db = nullptr;
    st.root = 0;
    ++st.generation;  // handles of the old store stop working
}

NTSTATUS OpenStore(Store& st, const std::string& path) {
    // The current store closes before the new one is tried. If opening then fails the store stays
    // closed, and the next call that goes through Ready gets an empty one in memory.
    CloseStore(st);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when the open fails, and it still has to be
        // closed.
        CloseDatabase(db);
        return STATUS_UNSUCCESSFUL;
    }
    // A file is one machine's: its lock is taken now, without waiting, and kept until the store
    // closes, so a second process on the same file is refused instead of mixing its writes in.
    if (path != ":memory:") {
        // In exclusive locking mode the commit does not release the file lock, so an empty
        // exclusive transaction is enough to take it and keep it.
        const bool locked = Exec(db, "PRAGMA locking_mode = EXCLUSIVE") &&
                            Exec(db, "BEGIN EXCLUSIVE") && Exec(db, "COMMIT");
        if (!locked) {
            const int rc = sqlite3_errcode(db);
            CloseDatabase(db);
            return rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? STATUS_SHARING_VIOLATION
                                                            : STATUS_UNSUCCESSFUL;
        }
    }
    // Set after the lock attempt on purpose: with the timeout in force earlier, opening a file in
    // use would wait up to five seconds before being refused.
    sqlite3_busy_timeout(db, 5000);
    // Stays -1 if the version cannot be read, which the check below rejects. A new database
    // reports 0. The block ends the Stmt before the connection might be closed.
    int version = -1;
    {
        Stmt s(db, "PRAGMA user_version");
        if (s.Row())
            version = int(s.ColInt(0));
    }
    // The version is tested first, so a file with another layout is refused before the schema
    // touches it. SQLite's foreign key setting belongs to the connection, not the file, so it is
    // turned on at each open.
    if ((version != 0 && version != kSchemaVersion) || !Exec(db, "PRAGMA foreign_keys = ON") ||
        !Exec(db, kSchema) || !Exec(db, "PRAGMA user_version = 1")) {
        CloseDatabase(db);
        return STATUS_UNSUCCESSFUL;
    }
    // Volatile keys do not outlive the machine's session.
    if (!Exec(db, "DELETE FROM keys WHERE volatile = 1")) {
        CloseDatabase(db);
        return STATUS_UNSUCCESSFUL;
    }
    // Published before the standard keys are made, because EnsureStandardKeys works through st; a
    // failure there takes it back through CloseStore.
    st.db = db;
    NTSTATUS status = EnsureStandardKeys(st);
    if (status < 0)
        CloseStore(st);
    return status;
}

// The store, opened in memory on first use. Called with the lock held.
NTSTATUS Ready(Store& st) {
    if (st.db)
        return STATUS_SUCCESS;
    return OpenStore(st, ":memory:");
}

// Length counts bytes, so an odd one cannot be UTF-16. A null Buffer is accepted only for an empty
// string.
bool ValidString(PCUNICODE_STRING s) {
    return s && (s->Length % 2) == 0 && s->Length <= s->MaximumLength &&
           (s->Buffer || s->Length == 0);
}

// Uses Length and expects no terminator. Nothing is copied: the view, and the components cut from
// it, last only as long as the caller's buffer. Call ValidString first.
std::u16string_view KeyView(PCUNICODE_STRING s) {
    return std::u16string_view(s->Buffer ? s->Buffer : u"", s->Length / 2u);
}

// Splits a key name into components. Absolute names begin "\Registry"; names relative to a
// key do not begin with a separator and may be empty (the key itself).
NTSTATUS SplitKeyName(std::u16string_view name, bool relative,
                      std::vector<std::u16string_view>* out) {
    // For example "\Registry\Machine\Software" gives "Machine" and "Software", and "\Registry"
    // alone gives an empty list, meaning the root.
    out->clear();
    if (relative) {
        if (!name.empty() && name[0] == '\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
    } else {
        if (name.empty() || name[0] != '\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        name.remove_prefix(1);
        size_t cut = name.find(u'\\');
        if (!NamesEqual(name.substr(0, cut), u"REGISTRY"))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        name.remove_prefix(cut == std::u16string_view::npos ? name.size() : cut + 1);
        // Tells "\Registry\" from "\Registry": both leave nothing to split, but the first ends in
        // a separator and is refused.
        if (cut != std::u16string_view::npos && name.empty())
            return STATUS_OBJECT_NAME_INVALID;
    }
    // Each pass takes one component. For "A\B" it takes "A", then "B", and stops as no separator
    // is left. A doubled separator yields an empty component, and "A\" leaves nothing after its
    // separator; both are invalid.
    while (!name.empty()) {
        size_t cut = name.find(u'\\');
        std::u16string_view c = name.substr(0, cut);
        if (c.empty() || c.size() > kMaxKeyNameChars)
            return STATUS_OBJECT_NAME_INVALID;
        out->push_back(c);
        if (cut == std::u16string_view::npos)
            break;
        name.remove_prefix(cut + 1);
        if (name.empty())
            return STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_SUCCESS;
}

// The open key behind a handle, checked against the store it came from and for deletion.
NTSTATUS KeyFromHandle(Store& st, HANDLE h, std::shared_ptr<KeyObject>* key) {
    NTSTATUS status = ReferenceHandleAs(h, ObjectKind::Key, key);
    if (status < 0)
        return status;
    // The generation is checked before the id is used, since the same id may belong to a different
    // key in another store.
    if ((*key)->generation != st.generation || !st.db)
        return STATUS_INVALID_HANDLE;
    if (!KeyExists(st.db, (*key)->id))
        return STATUS_KEY_DELETED;
    return STATUS_SUCCESS;
}

// Every needed bit must have been granted; having some of them is not enough.
NTSTATUS CheckAccess(const KeyObject& key, ACCESS_MASK needed) {
    return (key.access & needed) == needed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// Where a name starts: the store's root for an absolute name, or the key of RootDirectory.
NTSTATUS Start(Store& st, POBJECT_ATTRIBUTES oa, sqlite3_int64* id,
               std::vector<std::u16string_view>* components) {
    // ValidString does not look into a null name, so the pointers are tested first. On success the
    // id is where the walk begins, and the components are views into ObjectName's buffer.
    if (!oa || !oa->ObjectName || !ValidString(oa->ObjectName))
        return STATUS_INVALID_PARAMETER;
    const bool relative = oa->RootDirectory != nullptr;
    if (relative) {
        std::shared_ptr<KeyObject> parent;
        NTSTATUS status = KeyFromHandle(st, oa->RootDirectory, &parent);
        if (status < 0)
            return status;
        *id = parent->id;
    } else {
        *id = st.root;
    }
    return SplitKeyName(KeyView(oa->ObjectName), relative, components);
}

// Stamps the handle with the current generation and passes the object to the handle table. Call it
// after the commit, so that no handle is given out for a key that gets rolled back.
HANDLE NewKeyHandle(Store& st, sqlite3_int64 id, ACCESS_MASK access) {
    auto key = std::make_shared<KeyObject>();
    key->id = id;
    key->generation = st.generation;
    key->access = MapAccess(access);
    return InsertHandle(std::move(key));
}

struct ValueRow {
    std::u16string name;
    ULONG type = 0;
    std::string data;
};

// Finds a value by name regardless of case. The row gets the name as it was stored, which may
// differ in case from the one asked for, and is left alone when nothing matches.
bool ReadValue(sqlite3* db, sqlite3_int64 key, std::u16string_view name, ValueRow* row) {
    Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ?1 AND upname = ?2");
    s.Int(1, key).Blob(2, UpBytes(name));
    if (!s.Row())
        return false;
    row->name = s.ColName(0);
    row->type = ULONG(s.ColInt(1));
    row->data = s.ColBlob(2);
    return true;
}

// The index counts from 0 and is a position, not an identity: after the value at 0 is deleted, the
// one that was at 1 is found at 0.
bool ReadValueAt(sqlite3* db, sqlite3_int64 key, ULONG index, ValueRow* row) {
    Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    s.Int(1, key).Int(2, index);
    if (!s.Row())
        return false;
    row->name = s.ColName(0);
    row->type = ULONG(s.ColInt(1));
    row->data = s.ColBlob(2);
    return true;
}

// Holds no id, so a caller that needs the key's own id has to keep it or look it up.
struct KeyRow {
    std::u16string name;
    std::string cls;
    LONGLONG written = 0;
};

bool ReadKey(sqlite3* db, sqlite3_int64 id, KeyRow* row) {
    Stmt s(db, "SELECT name, class, written FROM keys WHERE id = ?1");
    s.Int(1, id);
    if (!s.Row())
        return false;
    row->name = s.ColName(0);
    row->cls = s.ColBlob(1);
    row->written = s.ColInt(2);
    return true;
}

// Subkeys come in the order of their upper-cased names, so a key created during an enumeration can
// shift the indexes of those after it.
bool ReadSubkeyAt(sqlite3* db, sqlite3_int64 parent, ULONG index, KeyRow* row) {
    Stmt s(db,
           "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY upname "
           "LIMIT 1 OFFSET ?2");
    s.Int(1, parent).Int(2, index);
    if (!s.Row())
        return false;
    row->name = s.ColName(0);
    row->cls = s.ColBlob(1);
    row->written = s.ColInt(2);
    return true;
}

// A record with a fixed header and a variable part, handed out by the kernel's rules for short
// buffers: below the header STATUS_BUFFER_TOO_SMALL; with the header but not all of the record,
// the header alone and STATUS_BUFFER_OVERFLOW; ResultLength is always the whole size.
class Record {
public:
    // The header starts out zeroed, so fields that are not put, such as TitleIndex, read as 0.
    explicit Record(size_t header) : bytes_(header, 0), header_(header) {}
    template <typename T>
    void Put(size_t offset, T v) {
        // Writes into bytes that exist already, so the offset must lie in the header. It can be
        // called after Append, which is how offsets of later parts are filled in.
        std::memcpy(bytes_.data() + offset, &v, sizeof v);
    }
    size_t Size() const { return bytes_.size(); }
    void Append(const void* p, size_t n) {
        auto b = static_cast<const char*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    // Pads with zeros, and those count towards the record's size.
    void AlignTo(size_t a) {
        while (bytes_.size() % a)
            bytes_.push_back(0);
    }
    NTSTATUS Deliver(PVOID out, ULONG length, PULONG resultLength) const {
        // ResultLength is a ULONG; a larger size would be cut short when stored in it.
        if (bytes_.size() > 0xFFFFFFFFu)
            return STATUS_INSUFFICIENT_RESOURCES;
        *resultLength = ULONG(bytes_.size());
        // Take a partial value record with a 12-byte header and 4 bytes of data. Length 0 fails as
        // too small, length 12 copies the header and reports an overflow, and 16 copies
        // everything. ResultLength is 16 in each case, so the caller can allocate that and ask
        // again.
        if (length < header_)
            return STATUS_BUFFER_TOO_SMALL;
        if (length < bytes_.size()) {
            std::memcpy(out, bytes_.data(), header_);
            return STATUS_BUFFER_OVERFLOW;
        }
        std::memcpy(out, bytes_.data(), bytes_.size());
        return STATUS_SUCCESS;
    }

private:
    std::vector<char> bytes_;
    size_t header_;
};

// Lays out one value in the form the caller asked for. The three forms differ in whether they
// carry the name, the data or both. An unknown class is refused without writing to out or
// resultLength.
NTSTATUS ValueRecord(const ValueRow& v, KEY_VALUE_INFORMATION_CLASS cls, PVOID out, ULONG length,
                     PULONG resultLength) {
    const ULONG nameBytes = ULONG(v.name.size() * 2);
    switch (cls) {
        case KeyValueBasicInformation: {
            Record r(offsetof(KEY_VALUE_BASIC_INFORMATION, Name));
            r.Put(offsetof(KEY_VALUE_BASIC_INFORMATION, Type), v.type);
            r.Put(offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), nameBytes);
            r.Append(v.name.data(), nameBytes);
            return r.Deliver(out, length, resultLength);
        }
        case KeyValueFullInformation: {
            Record r(offsetof(KEY_VALUE_FULL_INFORMATION, Name));
            r.Append(v.name.data(), nameBytes);
            // Aligns the data for callers that read it in place. With a 20-byte header and a
            // three-letter name the record is 26 bytes long, is padded to 32, and DataOffset
            // becomes 32. The offset must therefore be taken after this and before the data is
            // appended.
            r.AlignTo(8);
            r.Put(offsetof(KEY_VALUE_FULL_INFORMATION, Type), v.type);
            r.Put(offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), ULONG(r.Size()));
            r.Put(offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), ULONG(v.data.size()));
            r.Put(offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), nameBytes);
            r.Append(v.data.data(), v.data.size());
            return r.Deliver(out, length, resultLength);
        }
        case KeyValuePartialInformation: {
            Record r(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
            r.Put(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), v.type);
            r.Put(offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), ULONG(v.data.size()));
            r.Append(v.data.data(), v.data.size());
            return r.Deliver(out, length, resultLength);
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// The id is used for the full form alone, which counts the key's subkeys and values; the other
// forms need just the row.
NTSTATUS KeyRecord(sqlite3* db, sqlite3_int64 id, const KeyRow& k, KEY_INFORMATION_CLASS cls,
                   PVOID out, ULONG length, PULONG resultLength) {
    const ULONG nameBytes = ULONG(k.name.size() * 2);
    const ULONG classBytes = ULONG(k.cls.size());
    switch (cls) {
        case KeyBasicInformation: {
            Record r(offsetof(KEY_BASIC_INFORMATION, Name));
            r.Put(offsetof(KEY_BASIC_INFORMATION, LastWriteTime), k.written);
            r.Put(offsetof(KEY_BASIC_INFORMATION, NameLength), nameBytes);
            r.Append(k.name.data(), nameBytes);
            return r.Deliver(out, length, resultLength);
        }
        case KeyNodeInformation: {
            Record r(offsetof(KEY_NODE_INFORMATION, Name));
            r.Put(offsetof(KEY_NODE_INFORMATION, LastWriteTime), k.written);
            r.Put(offsetof(KEY_NODE_INFORMATION, NameLength), nameBytes);
            r.Append(k.name.data(), nameBytes);
            // The class follows the name directly, so its offset is the record's size at this
            // point. All ones in the offset mark a key without a class.
            r.Put(offsetof(KEY_NODE_INFORMATION, ClassOffset),
                  classBytes ? ULONG(r.Size()) : 0xFFFFFFFFu);
            r.Put(offsetof(KEY_NODE_INFORMATION, ClassLength), classBytes);
            r.Append(k.cls.data(), classBytes);
            return r.Deliver(out, length, resultLength);
        }
        case KeyFullInformation: {
            Record r(offsetof(KEY_FULL_INFORMATION, Class));
            r.Put(offsetof(KEY_FULL_INFORMATION, LastWriteTime), k.written);
            // Nothing has been appended yet, so this is the header's size: the full form has no
            // name, and the class comes right after the header.
            r.Put(offsetof(KEY_FULL_INFORMATION, ClassOffset),
                  classBytes ? ULONG(r.Size()) : 0xFFFFFFFFu);
            r.Put(offsetof(KEY_FULL_INFORMATION, ClassLength), classBytes);
            {
                // Names are blobs, and length() of a blob counts bytes, which is the unit callers
                // expect. Without rows max() is NULL, and coalesce turns it into 0.
                Stmt s(db,
                       "SELECT count(*), coalesce(max(length(name)), 0), "
                       "coalesce(max(length(class)), 0) FROM keys WHERE parent = ?1");
                s.Int(1, id);
                if (!s.Row())
                    return StoreFailure(db);
                r.Put(offsetof(KEY_FULL_INFORMATION, SubKeys), ULONG(s.ColInt(0)));
                r.Put(offsetof(KEY_FULL_INFORMATION, MaxNameLen), ULONG(s.ColInt(1)));
                r.Put(offsetof(KEY_FULL_INFORMATION, MaxClassLen), ULONG(s.ColInt(2)));
            }
            {
                // The same figures for the key's values, with the longest data in place of the
                // longest class.
                Stmt s(db,
                       "SELECT count(*), coalesce(max(length(name)), 0), "
                       "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1");
                s.Int(1, id);
                if (!s.Row())
                    return StoreFailure(db);
                r.Put(offsetof(KEY_FULL_INFORMATION, Values), ULONG(s.ColInt(0)));
                r.Put(offsetof(KEY_FULL_INFORMATION, MaxValueNameLen), ULONG(s.ColInt(1)));
                r.Put(offsetof(KEY_FULL_INFORMATION, MaxValueDataLen), ULONG(s.ColInt(2)));
            }
            r.Append(k.cls.data(), classBytes);
            return r.Deliver(out, length, resultLength);
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// An empty name passes: it stands for the key's default value.
NTSTATUS CheckValueName(PUNICODE_STRING name) {
    if (!ValidString(name) || name->Length / 2u > kMaxValueNameChars)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// A null buffer is fine with length 0, which is how a caller asks for the size alone.
NTSTATUS CheckOutput(PVOID info, ULONG length, PULONG resultLength) {
    if (!resultLength || (!info && length))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

}  // namespace

uint64_t StoreGeneration() {
    Store& st = TheStore();
    std::lock_guard hold(st.lock);
    return st.generation;
}

// Opens an absolute path and creates the missing keys along it, unlike ZwCreateKey, which creates
// the last component and no more. The new keys are permanent. They share one transaction, so a
// failure halfway leaves none of them behind.
NTSTATUS CreateKeyPath(std::u16string_view absolutePath, ACCESS_MASK desiredAccess,
                       PHANDLE keyHandle) {
    RequirePassive();
    if (!keyHandle)
        return STATUS_INVALID_PARAMETER;
    *keyHandle = nullptr;
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    NTSTATUS status = Ready(st);
    if (status < 0)
        return status;
    std::vector<std::u16string_view> components;
    status = SplitKeyName(absolutePath, false, &components);
    if (status < 0)
        return status;
    Transaction tx(st.db);
    if (!tx.Ok())
        return StoreFailure(st.db);
    sqlite3_int64 id = st.root;
    for (auto c : components) {
        sqlite3_int64 child = FindChild(st.db, id, c);
        if (!child) {
            // Volatile keys are deleted at the next open, and the cascade would take a permanent
            // child with them.
            if (KeyIsVolatile(st.db, id))
                return STATUS_CHILD_MUST_BE_VOLATILE;
            child = InsertKey(st.db, id, c, {}, false);
            if (!child)
                return StoreFailure(st.db);
        }
        id = child;
    }
    status = tx.Commit();
    if (status < 0)
        return status;
    *keyHandle = NewKeyHandle(st, id, desiredAccess);
    return STATUS_SUCCESS;
}

}  // namespace hx::wdk

using namespace hx::wdk;

// Replaces the current store, so handles issued before stop working even if the same file is
// opened again. An empty path gives a store that lives in memory.
NTSTATUS HxRegistryOpen(const std::string& sqlitePath) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    return OpenStore(st, sqlitePath.empty() ? ":memory:" : sqlitePath);
}

// Closing is not final: a later create or open call starts a new in-memory store through Ready.
void HxRegistryClose() {
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    CloseStore(st);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex, PUNICODE_STRING Class,
                     ULONG CreateOptions, PULONG Disposition) {
    RequirePassive();
    if (!KeyHandle || (Class && !ValidString(Class)))
        return STATUS_INVALID_PARAMETER;
    // REG_OPTION_VOLATILE is the one option accepted; any other bit fails the call instead of
    // being ignored.
    if (CreateOptions & ~ULONG(REG_OPTION_VOLATILE))
        return STATUS_INVALID_PARAMETER;
    *KeyHandle = nullptr;
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    NTSTATUS status = Ready(st);
    if (status < 0)
        return status;
    sqlite3_int64 id = 0;
    std::vector<std::u16string_view> components;
    status = Start(st, ObjectAttributes, &id, &components);
    if (status < 0)
        return status;

    // Started before the lookups, so that finding a key missing and inserting it are one step.
    // Each early return below rolls back.
    Transaction tx(st.db);
    if (!tx.Ok())
        return StoreFailure(st.db);
    // For "A\B\C" this walks A and B, which must exist, and leaves C for the code below. Writing
    // the test as i + 1 keeps it right for an empty list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        id = FindChild(st.db, id, components[i]);
        if (!id)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    ULONG disposition = REG_OPENED_EXISTING_KEY;
    // An empty list means the starting key itself, which counts as opened.
    if (!components.empty()) {
        sqlite3_int64 child = FindChild(st.db, id, components.back());
        if (!child) {
            const bool isVolatile = (CreateOptions & REG_OPTION_VOLATILE) != 0;
            // A volatile key may go below either kind; a permanent one needs a permanent parent.
            if (!isVolatile && KeyIsVolatile(st.db, id))
                return STATUS_CHILD_MUST_BE_VOLATILE;
            // The class is stored when the key is created; opening an existing key ignores it.
            std::string cls = Class ? Bytes(KeyView(Class)) : std::string();
            child = InsertKey(st.db, id, components.back(), cls, isVolatile);
            if (!child)
                return StoreFailure(st.db);
            disposition = REG_CREATED_NEW_KEY;
        }
        id = child;
    }
    status = tx.Commit();
    if (status < 0)
        return status;
    *KeyHandle = NewKeyHandle(st, id, DesiredAccess);
    if (Disposition)
        *Disposition = disposition;
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes) {
    RequirePassive();
    if (!KeyHandle)
        return STATUS_INVALID_PARAMETER;
    *KeyHandle = nullptr;
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    NTSTATUS status = Ready(st);
    if (status < 0)
        return status;
    sqlite3_int64 id = 0;
    std::vector<std::u16string_view> components;
    status = Start(st, ObjectAttributes, &id, &components);
    if (status < 0)
        return status;
    // Each component must exist, and an empty list opens the starting key itself. Nothing is
    // written, so the store's lock is enough and no transaction is needed.
    for (auto c : components) {
        id = FindChild(st.db, id, c);
        if (!id)
            return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *KeyHandle = NewKeyHandle(st, id, DesiredAccess);
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    // Does not call Ready: a handle from a closed store is invalid anyway, and KeyFromHandle says
    // so.
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckValueName(ValueName)) < 0)
        return status;
    if ((status = CheckOutput(KeyValueInformation, Length, ResultLength)) < 0)
        return status;
    // Rights are checked before the lookup, so a handle without them does not learn whether the
    // value exists.
    if ((status = CheckAccess(*key, KEY_QUERY_VALUE)) < 0)
        return status;
    ValueRow row;
    if (!ReadValue(st.db, key->id, KeyView(ValueName), &row))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return ValueRecord(row, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

// Callers count Index up from 0 until STATUS_NO_MORE_ENTRIES. A short buffer does not move
// anything on, as the position is held by the caller and the same index can be asked for again.
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                             KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckOutput(KeyValueInformation, Length, ResultLength)) < 0)
        return status;
    if ((status = CheckAccess(*key, KEY_QUERY_VALUE)) < 0)
        return status;
    ValueRow row;
    if (!ReadValueAt(st.db, key->id, Index, &row))
        return STATUS_NO_MORE_ENTRIES;
    return ValueRecord(row, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckOutput(KeyInformation, Length, ResultLength)) < 0)
        return status;
    // Listing subkeys needs its own right, separate from the one for reading values or the key's
    // information.
    if ((status = CheckAccess(*key, KEY_ENUMERATE_SUB_KEYS)) < 0)
        return status;
    KeyRow row;
    if (!ReadSubkeyAt(st.db, key->id, Index, &row))
        return STATUS_NO_MORE_ENTRIES;
    // KeyRow carries no id, but the full form needs the child's to count what is below it. The
    // lock is still held, so the name found a moment ago leads to the same key.
    sqlite3_int64 child = FindChild(st.db, key->id, row.name);
    return KeyRecord(st.db, child, row, KeyInformationClass, KeyInformation, Length, ResultLength);
}

// Describes the key behind the handle, where ZwEnumerateKey describes one of its children; both
// build the result with KeyRecord.
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                    PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckOutput(KeyInformation, Length, ResultLength)) < 0)
        return status;
    if ((status = CheckAccess(*key, KEY_QUERY_VALUE)) < 0)
        return status;
    KeyRow row;
    if (!ReadKey(st.db, key->id, &row))
        return STATUS_KEY_DELETED;
    return KeyRecord(st.db, key->id, row, KeyInformationClass, KeyInformation, Length,
                     ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                       PVOID Data, ULONG DataSize) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckValueName(ValueName)) < 0)
        return status;
    // Null data is allowed when the size is 0 and stores an empty value.
    if (!Data && DataSize)
        return STATUS_INVALID_PARAMETER;
    if ((status = CheckAccess(*key, KEY_SET_VALUE)) < 0)
        return status;
    std::u16string_view name = KeyView(ValueName);
    Transaction tx(st.db);
    if (!tx.Ok())
        return StoreFailure(st.db);
    // An existing value keeps its place in the enumeration order.
    Stmt s(st.db,
           "INSERT INTO vals(key, name, upname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
           "ON CONFLICT(key, upname) DO UPDATE SET type = excluded.type, data = excluded.data");
    // The conflict clause updates type and data alone, so an existing value also keeps the
    // spelling of its first name: writing "PATH" over "Path" leaves "Path".
    s.Int(1, key->id).Blob(2, Bytes(name)).Blob(3, UpBytes(name)).Int(4, Type);
    s.Blob(5, Data, DataSize);
    if (!s.Done())
        return StoreFailure(st.db);
    Touch(st.db, key->id);
    return tx.Commit();
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckValueName(ValueName)) < 0)
        return status;
    if ((status = CheckAccess(*key, KEY_SET_VALUE)) < 0)
        return status;
    Transaction tx(st.db);
    if (!tx.Ok())
        return StoreFailure(st.db);
    Stmt s(st.db, "DELETE FROM vals WHERE key = ?1 AND upname = ?2");
    s.Int(1, key->id).Blob(2, UpBytes(KeyView(ValueName)));
    if (!s.Done())
        return StoreFailure(st.db);
    // Must be read before Touch, whose own UPDATE would replace the count. Deleting nothing is a
    // success to SQLite, so this is how a missing value is noticed; the key's write time then
    // stays as it was.
    if (sqlite3_changes(st.db) == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Touch(st.db, key->id);
    return tx.Commit();
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    NTSTATUS status = KeyFromHandle(st, KeyHandle, &key);
    if (status < 0)
        return status;
    if ((status = CheckAccess(*key, DELETE)) < 0)
        return status;
    // For the root the stored parent is NULL, which reads as 0.
    sqlite3_int64 parent = 0;
    {
        Stmt s(st.db, "SELECT parent FROM keys WHERE id = ?1");
        s.Int(1, key->id);
        if (s.Row())
            parent = s.ColInt(0);
    }
    // The root and the hives below it stay.
    if (key->id == st.root || parent == st.root)
        return STATUS_CANNOT_DELETE;
    {
        // The foreign key would delete the subkeys along with the key, so a key that has any is
        // refused here, before the DELETE.
        Stmt s(st.db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        s.Int(1, key->id);
        if (s.Row())
            return STATUS_CANNOT_DELETE;
    }
    Transaction tx(st.db);
    if (!tx.Ok())
        return StoreFailure(st.db);
    // The key's values go with it through the cascade. Other handles to the key stay open, but
    // their next use finds no row and returns STATUS_KEY_DELETED.
    Stmt s(st.db, "DELETE FROM keys WHERE id = ?1");
    s.Int(1, key->id);
    if (!s.Done())
        return StoreFailure(st.db);
    Touch(st.db, parent);
    return tx.Commit();
}

// Reports whether the handle is still usable and writes nothing.
NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
    RequirePassive();
    Store& st = TheStore();
    std::lock_guard<std::mutex> hold(st.lock);
    std::shared_ptr<KeyObject> key;
    return KeyFromHandle(st, KeyHandle, &key);  // every change is committed already
}
