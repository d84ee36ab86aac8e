-- The record store of the door-lock interface (Client.mdb), SQLite dialect. The same tables on
-- a PostgreSQL server: schema-postgresql.sql.
-- Date-times are text "yyyy-MM-dd hh:mm:ss" in local wall-clock time.

-- Each room's card start time, so that copy cards for a stay start at the same moment.
CREATE TABLE T_Room (
    RoomNo          TEXT NOT NULL PRIMARY KEY,
    LastCheckInTime DATETIME
);

-- One row per issue attempt.
CREATE TABLE T_IssueCardRecord (
    Id              INTEGER PRIMARY KEY AUTOINCREMENT,
    RegisterId      TEXT,
    CardNo          TEXT,
    RoomNo          TEXT,
    CardType        INTEGER,
    LastCheckInTime DATETIME,
    CheckInTime     DATETIME,
    CheckOutTime    DATETIME,
    IsCopy          BOOLEAN,
    GuestName       TEXT,
    OpratingTime    DATETIME
);
