-- The preset table of the component's database (Corvel\Corvel.mdb, an SQLite file)
-- and the demo presets. Create a database with:
--   sqlite3 Corvel/Corvel.mdb < persistence/sql/preset_defs.sql
-- The row id is the position a preset is written back to; rows are read in row-id order.
-- preset_id names the row id, so that VACUUM can never renumber the rows.
CREATE TABLE PRESET_DEFS (
    preset_id       INTEGER PRIMARY KEY,
    machine_type    INTEGER,  -- machine type the row applies to; the plan uses type 0
    var_name        TEXT,     -- stunden, minuten, freigabe, ziel, or a quantity of other screens
    abs_max         REAL,     -- absolute upper limit
    abs_min         REAL,     -- absolute lower limit
    offset_or_bitno INTEGER,  -- the plan's presets are the rows with 0
    Max             REAL,     -- upper input limit
    Min             REAL,     -- lower input limit
    Pass            INTEGER   -- access level needed to change the quantity
);

INSERT INTO PRESET_DEFS (machine_type, var_name, abs_max, abs_min, offset_or_bitno, Max, Min, Pass)
VALUES
    (0, 'stunden',  23,    0, 0,   23, 0, 1),  -- start hour of a shift
    (0, 'minuten',  59,    0, 0,   59, 0, 1),  -- start minute of a shift
    (0, 'freigabe',  1,    0, 0,    1, 0, 1),  -- shift switch
    (0, 'ziel',  99999,    0, 0, 5000, 0, 2),  -- production target per shift
    (1, 'ziel',  50000,    0, 0, 2000, 0, 3),  -- another machine type: not read by the plan
    (0, 'drehzahl', 3000,  0, 0, 2400, 0, 4);  -- a quantity of another screen: read, never looked up
