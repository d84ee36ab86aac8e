// bench-sqlite: the raw commit rate the journaled IssueCard is measured against. Does what the
// record store does for one new card, straight on SQLite: the room's start time (updated, or
// inserted the first time) and one journal row, committed together, one commit per card.
//
// usage: bench-sqlite DATABASE [--seconds S] [--count C] [--pragma "NAME=VALUE"]...
// DATABASE is an empty Client.mdb (tarnelvexa-db init). The pragmas are the store's durability
// settings. Prints "rate=... commits=... seconds=...".
#include "Socket.h"

#include <chrono>
#include <limits>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The single connection every helper below uses; Check reads its last error message when a call
// fails.
sqlite3* Db = nullptr;

void Check(int result, const char* what)
{
    // SQLITE_DONE and SQLITE_ROW are what a successful sqlite3_step returns, so they count as
    // success; any other code ends the program with exit status 2.
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
        bench::Fail(std::string("bench-sqlite: ") + what + ": " + sqlite3_errmsg(Db));
}

void Execute(const std::string& sql)
{
    Check(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

sqlite3_stmt* Prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(Db, sql, -1, &statement, nullptr), sql);
    return statement;
}

void Text(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as a std::to_string result
    // may be gone before the statement runs.
    Check(sqlite3_bind_text(statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT),
          "bind");
}

void Run(sqlite3_stmt* statement)
{
    // The reset lets the same prepared statement run again on the next commit; bound values stay
    // until they are bound anew.
    Check(sqlite3_step(statement), "step");
    sqlite3_reset(statement);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        bench::Fail("usage: bench-sqlite DATABASE [--seconds S] [--count C] [--pragma P]...");
    double seconds = 3600;
    long count = std::numeric_limits<long>::max();
    std::vector<std::string> pragmas;
    // Options are read as name and value pairs: an unknown name skips its value, and a last name
    // without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--count")
            count = std::atol(argv[i + 1]);
        else if (option == "--pragma")
            pragmas.push_back(argv[i + 1]);
    }
    if (sqlite3_open(argv[1], &Db) != SQLITE_OK)
        bench::Fail(std::string("bench-sqlite: cannot open ") + argv[1]);
    for (const std::string& pragma : pragmas)
        Execute("PRAGMA " + pragma);

    sqlite3_stmt* updateRoom = Prepare("update T_Room set LastCheckInTime=?1 where RoomNo=?2");
    // The placeholders are swapped so that the same bind indexes as the update apply: 1 is the
    // time, 2 the room.
    sqlite3_stmt* insertRoom =
        Prepare("insert into T_Room(RoomNo, LastCheckInTime) Values(?2, ?1)");
    sqlite3_stmt* insertRecord = Prepare(
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
        "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
        "Values('R001', ?1, ?2, 1, ?3, '2008-05-01 14:00:00', '2008-05-03 12:00:00', 0, "
        "'张三', ?3)");
    const std::string now = "2008-05-01 14:00:00";

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long commits = 0;
    // Ends at whichever comes first, the count or the deadline; by default there is no count and
    // the limit is an hour.
    while (commits < count && Clock::now() < deadline) {
        // Rooms cycle through 100 numbers: commit 0 gives A3301, 99 gives A3400, 100 gives A3301
        // again.
        const std::string room = "A3" + std::to_string(301 + commits % 100);
        Execute("BEGIN");
        Text(updateRoom, 1, now);
        Text(updateRoom, 2, room);
        Run(updateRoom);
        // When the update matched no row, the room is new and is inserted instead; after the first
        // 100 commits every room is found.
        if (sqlite3_changes(Db) == 0) {
            Text(insertRoom, 1, now);
            Text(insertRoom, 2, room);
            Run(insertRoom);
        }
        // A new card number for each commit, starting at 1000.
        Text(insertRecord, 1, std::to_string(1000 + commits));
        Text(insertRecord, 2, room);
        Text(insertRecord, 3, now);
        Run(insertRecord);
        // The room row and the journal row commit together, one commit per card, which is the rate
        // measured.
        Execute("COMMIT");
        ++commits;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(updateRoom);
    sqlite3_finalize(insertRoom);
    sqlite3_finalize(insertRecord);
    sqlite3_close(Db);
    std::printf("rate=%.1f commits=%ld seconds=%.2f\n", double(commits) / elapsed, commits,
                elapsed);
    return 0;
}
