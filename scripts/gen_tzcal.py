#!/usr/bin/python3
"""Generates base/timezone_data.cpp: the built-in zone table and its daylight-saving table.

The calendar must give the same local times on every machine, so the service carries its own table
instead of asking the operating system. The table is derived from the tz database that Debian's
tzdata package installs in /usr/share/zoneinfo, read with Python's zoneinfo: ZONES below names, for
each of the 77 zones, the tz zone whose history it takes. The result depends only on those files
(their version is written into the output), not on the machine's zone or the current date.
Run it after a tzdata update:  /usr/bin/python3 scripts/gen_tzcal.py base/timezone_data.cpp
(the file is replaced only once it is complete; without a path the table goes to stdout).

Every zone has one entry per year of the calendar (and one spare for the year after it). An entry
holds one period [from, to) in which the offset differs from the one outside it:
    outside: bias - 60 minutes when `inverted` (daylight time), else bias
    inside:  the outside offset plus `shift` minutes
The period may begin before the year or end after it. A year is taken on the zone's base grid: its
local days counted from t0 (the local midnight that begins 1993-01-01). Most years are daylight
saving in this form (shift -60, or +60 with `inverted` where the year begins in daylight time); a
change of standard offset is a period that runs to the year's end, and whole years at another
offset are one period over the whole year. A year whose offsets need more than one period (more
than two changes, or three different offsets, or the same offset either side of a period that is
neither the bias nor daylight time) cannot be held: its entry keeps the rules in force for most of
the year (the one period that agrees with the tz database for the longest time) and the year is
listed in the output. The zone table's test lists the same years.
"""
import datetime
import os
import sys
import zlib
from zoneinfo import ZoneInfo

ZONEINFO = "/usr/share/zoneinfo"
FIRST_YEAR = 1993
LAST_YEAR = 2099              # last year of the calendar
DST_YEARS = LAST_YEAR - FIRST_YEAR + 2  # one entry more than the calendar's years
DAY = 86400
LOCAL_1993 = 725846400        # 1993-01-01 00:00 counted as if local time were UTC

# (standard name, daylight name or None, bias in minutes (UTC = local standard time + bias), tz
# zone). The tz zone is the one of the place the zone's display name names. Where it names several,
# the one the usual Windows-to-tz mapping takes (CLDR's "001" zone) unless a note says otherwise;
# the notes also say where the places' rules differ within the calendar.
ZONES = [
    ("Afghanistan Standard Time", None, -270, "Asia/Kabul"),
    ("Alaskan Standard Time", "Alaskan Daylight Time", 540, "America/Anchorage"),
    ("Arab Standard Time", None, -180, "Asia/Riyadh"),              # Kuwait, Riyadh
    ("Arabian Standard Time", None, -240, "Asia/Dubai"),            # Abu Dhabi, Muscat
    ("Arabic Standard Time", "Arabic Daylight Time", -180, "Asia/Baghdad"),
    ("Atlantic Standard Time", "Atlantic Daylight Time", 240, "America/Halifax"),
    ("AUS Central Standard Time", None, -570, "Australia/Darwin"),
    # Canberra, Melbourne, Sydney: the same rules except Melbourne's 1995 end of summer time.
    ("AUS Eastern Standard Time", "AUS Eastern Daylight Time", -600, "Australia/Sydney"),
    ("Azores Standard Time", "Azores Daylight Time", 60, "Atlantic/Azores"),
    ("Canada Central Standard Time", None, 360, "America/Regina"),  # Saskatchewan
    ("Cape Verde Standard Time", None, 60, "Atlantic/Cape_Verde"),
    # Yerevan: the place the zone names today (Baku and Tbilisi have zones of their own).
    ("Caucasus Standard Time", "Caucasus Daylight Time", -240, "Asia/Yerevan"),
    ("Cen. Australia Standard Time", "Cen. Australia Daylight Time", -570, "Australia/Adelaide"),
    ("Central America Standard Time", None, 360, "America/Guatemala"),
    # Astana keeps the time of Almaty (both moved to UTC+5 in 2024).
    ("Central Asia Standard Time", None, -360, "Asia/Almaty"),
    # Belgrade, Bratislava, Budapest, Ljubljana, Prague: one set of rules since 1993.
    ("Central Europe Standard Time", "Central Europe Daylight Time", -60, "Europe/Budapest"),
    # Sarajevo, Skopje, Warsaw, Zagreb: one set of rules since 1993.
    ("Central European Standard Time", "Central European Daylight Time", -60, "Europe/Warsaw"),
    # Solomon Is., New Caledonia (Magadan, once named too, has had a zone of its own since 2014).
    ("Central Pacific Standard Time", None, -660, "Pacific/Guadalcanal"),
    ("Central Standard Time", "Central Daylight Time", 360, "America/Chicago"),
    ("China Standard Time", None, -480, "Asia/Shanghai"),
    ("Dateline Standard Time", None, 720, "Etc/GMT+12"),
    ("E. Africa Standard Time", None, -180, "Africa/Nairobi"),
    ("E. Australia Standard Time", None, -600, "Australia/Brisbane"),
    ("E. Europe Standard Time", "E. Europe Daylight Time", -120, "Europe/Chisinau"),
    ("E. South America Standard Time", "E. South America Daylight Time", 180, "America/Sao_Paulo"),
    ("Eastern Standard Time", "Eastern Daylight Time", 300, "America/New_York"),
    ("Egypt Standard Time", "Egypt Daylight Time", -120, "Africa/Cairo"),
    ("Ekaterinburg Standard Time", "Ekaterinburg Daylight Time", -300, "Asia/Yekaterinburg"),
    ("Fiji Standard Time", None, -720, "Pacific/Fiji"),
    # Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius: apart in 1993-2002, one set of rules since.
    ("FLE Standard Time", "FLE Daylight Time", -120, "Europe/Kyiv"),
    # Dublin, Edinburgh, Lisbon, London: Lisbon keeps another time of day before 1996.
    ("GMT Standard Time", "GMT Daylight Time", 0, "Europe/London"),
    ("Greenland Standard Time", "Greenland Daylight Time", 180, "America/Nuuk"),
    ("Greenwich Standard Time", None, 0, "Atlantic/Reykjavik"),     # Monrovia, Reykjavik
    # Athens, Bucharest: apart until 1996.
    ("GTB Standard Time", "GTB Daylight Time", -120, "Europe/Bucharest"),
    ("Hawaiian Standard Time", None, 600, "Pacific/Honolulu"),
    ("India Standard Time", None, -330, "Asia/Kolkata"),
    ("Iran Standard Time", "Iran Daylight Time", -210, "Asia/Tehran"),
    ("Jerusalem Standard Time", None, -120, "Asia/Jerusalem"),
    ("Korea Standard Time", None, -540, "Asia/Seoul"),
    # Guadalajara, Mexico City, Monterrey: the places of Central Standard Time (Mexico) too, which
    # takes Mexico City; this row takes Monterrey (the same rules since 1993), so that the two
    # rows are told apart by name.
    ("Mexico Standard Time", "Mexico Daylight Time", 360, "America/Monterrey"),
    # Chihuahua, La Paz, Mazatlan: La Paz keeps Mazatlan's time, and both keep the zone's bias
    # (Chihuahua moved to UTC-6 in 2022).
    ("Mexico Standard Time 2", "Mexico Daylight Time 2", 420, "America/Mazatlan"),
    # A zone of no place: the tz database's fixed UTC-2 (no daylight saving).
    ("Mid-Atlantic Standard Time", "Mid-Atlantic Daylight Time", 120, "Etc/GMT+2"),
    ("Mountain Standard Time", "Mountain Daylight Time", 420, "America/Denver"),
    ("Myanmar Standard Time", None, -390, "Asia/Yangon"),
    ("N. Central Asia Standard Time", "N. Central Asia Daylight Time", -360, "Asia/Novosibirsk"),
    ("Nepal Standard Time", None, -345, "Asia/Kathmandu"),
    ("New Zealand Standard Time", "New Zealand Daylight Time", -720, "Pacific/Auckland"),
    ("Newfoundland Standard Time", "Newfoundland Daylight Time", 210, "America/St_Johns"),
    ("North Asia East Standard Time", "North Asia East Daylight Time", -480, "Asia/Irkutsk"),
    ("North Asia Standard Time", "North Asia Daylight Time", -420, "Asia/Krasnoyarsk"),
    ("Pacific SA Standard Time", "Pacific SA Daylight Time", 240, "America/Santiago"),
    ("Pacific Standard Time", "Pacific Daylight Time", 480, "America/Los_Angeles"),
    ("Romance Standard Time", "Romance Daylight Time", -60, "Europe/Paris"),
    ("Russian Standard Time", "Russian Daylight Time", -180, "Europe/Moscow"),
    ("SA Eastern Standard Time", None, 180, "America/Cayenne"),     # Cayenne, Fortaleza
    # Bogota, Lima, Quito: apart in 1993-1994.
    ("SA Pacific Standard Time", None, 300, "America/Bogota"),
    ("SA Western Standard Time", None, 240, "America/La_Paz"),      # Georgetown, La Paz, ...
    # Midway Island, Samoa at UTC-11: American Samoa's zone. Samoa itself (Pacific/Apia) moved
    # across the date line in 2011, which a zone with this bias cannot follow.
    ("Samoa Standard Time", None, 660, "Pacific/Pago_Pago"),
    ("SE Asia Standard Time", None, -420, "Asia/Bangkok"),          # Bangkok, Hanoi, Jakarta
    ("Malay Peninsula Standard Time", None, -480, "Asia/Singapore"),  # Kuala Lumpur, Singapore
    ("South Africa Standard Time", None, -120, "Africa/Johannesburg"),  # Harare, Pretoria
    ("Sri Lanka Standard Time", None, -360, "Asia/Colombo"),
    ("Taipei Standard Time", None, -480, "Asia/Taipei"),
    ("Tasmania Standard Time", "Tasmania Daylight Time", -600, "Australia/Hobart"),
    ("Tokyo Standard Time", None, -540, "Asia/Tokyo"),
    ("Tonga Standard Time", None, -780, "Pacific/Tongatapu"),
    ("US Eastern Standard Time", None, 300, "America/Indiana/Indianapolis"),
    ("US Mountain Standard Time", None, 420, "America/Phoenix"),
    ("Vladivostok Standard Time", "Vladivostok Daylight Time", -600, "Asia/Vladivostok"),
    ("W. Australia Standard Time", "W. Australia Daylight Time", -480, "Australia/Perth"),
    ("W. Central Africa Standard Time", None, -60, "Africa/Lagos"),
    ("W. Europe Standard Time", "W. Europe Daylight Time", -60, "Europe/Berlin"),
    ("West Asia Standard Time", None, -300, "Asia/Tashkent"),       # Ashgabat, Tashkent
    ("West Pacific Standard Time", None, -600, "Pacific/Port_Moresby"),  # Guam, Port Moresby
    ("Yakutsk Standard Time", "Yakutsk Daylight Time", -540, "Asia/Yakutsk"),
    ("Central Standard Time (Mexico)", "Central Daylight Time (Mexico)", 360,
     "America/Mexico_City"),
    ("Pacific Standard Time (Mexico)", "Pacific Daylight Time (Mexico)", 480, "America/Tijuana"),
]

# The 1993 rows the table has always begun with. Two of them keep the original tables' dates, not
# the tz database's (Britain's summer time of 1993 ended on October 24, eastern Australia's on
# March 7): their boundaries and minutes are written from these UTC instants of the period's
# start and end, while the instants the calendar computes with (from, to) follow the tz database.
REFERENCE_ROWS = {
    "GMT Standard Time": ((1993, 3, 28, 1), (1993, 10, 31, 1)),
    "AUS Eastern Standard Time": ((1993, 3, 27, 16), (1993, 10, 30, 16)),
}
# ... and what they must come out as: start, end (UTC), start and end minute, inverted, shift.
REFERENCE_VALUES = {
    "GMT Standard Time": ((1993, 3, 28, 23), (1993, 10, 31, 23), 60, 180, 0, -60),
    "Pacific Standard Time": ((1993, 4, 5, 7), (1993, 11, 1, 7), 120, 180, 0, -60),
    "AUS Eastern Standard Time": ((1993, 3, 28, 13), (1993, 10, 31, 13), 240, 60, 1, 60),
}


def utc(y, mo, d, h=0):
    return int(datetime.datetime(y, mo, d, h, tzinfo=datetime.timezone.utc).timestamp())


def load_zone(name):
    with open(f"{ZONEINFO}/{name}", "rb") as f:
        return ZoneInfo.from_file(f, key=name)


def offset_at(zone, t):
    """The zone's offset at UTC instant t in seconds, bias convention (UTC = local + offset)."""
    return -int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def transitions(zone, begin, end):
    """(instant, offset from then on) of every offset change in [begin, end), found day by day."""
    out = []
    t, o = begin, offset_at(zone, begin)
    while t < end:
        n = t + DAY
        on = offset_at(zone, n)
        if on != o:
            lo, hi = t, n
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset_at(zone, mid) == o:
                    lo = mid
                else:
                    hi = mid
            # A day with two changes that cancel out would go unseen; the tz database has none.
            out.append((hi, on))
        t, o = n, on
    return out


def year_days(e):
    """Days from 1993-01-01 to January 1 of year FIRST_YEAR + e (every fourth year leap)."""
    return 365 * e + e // 4


def segments(zone, changes, begin, end):
    """The offsets over [begin, end) as (from, to, offset) pieces."""
    o = offset_at(zone, begin)
    out = []
    at = begin
    for x, on in changes:
        if begin < x < end:
            out.append((at, x, o))
            at, o = x, on
    out.append((at, end, o))
    return out


def agreement(segs, outside, inside, a, b):
    """How many seconds of segs a model (inside over [a, b), outside elsewhere) gets right."""
    n = 0
    for s, e, o in segs:
        lo, hi = max(s, a), min(e, b)
        inner = max(0, hi - lo)
        if o == inside:
            n += inner
        if o == outside:
            n += (e - s) - inner
    return n


def fit(segs, bias, pre, post):
    """The entry model (outside, inside, from, to) for one year and whether it is exact."""
    allowed = [bias * 60, bias * 60 - 3600]  # outside offsets the entry form can hold
    values = sorted({o for _, _, o in segs})
    cuts = [s for s, _, _ in segs[1:]]
    total = segs[-1][1] - segs[0][0]
    best, best_n = None, -1
    for outside in allowed:
        for inside in values:
            for a in [pre] + cuts:
                for b in cuts + [post]:
                    if a >= b:
                        continue
                    n = agreement(segs, outside, inside, a, b)
                    if n > best_n:
                        best, best_n = (outside, inside, a, b), n
    return best, best_n == total


def entry(bias, year, model, reference=None):
    """One tz_dst_entry (see base/timezone_table.h) from a model (outside, inside, from, to)."""
    outside, inside, frm, to = model
    jan1 = utc(year, 1, 1)
    next_jan1 = utc(year + 1, 1, 1)
    pre, post = jan1 - 2 * DAY, next_jan1 + 2 * DAY
    if inside == outside or (frm <= pre and to >= post):
        value = inside if frm <= pre and to >= post else outside
        if value == bias * 60:
            return (0, 0, 0, 0, 0, 0, 0, 0)
        # A whole year at another offset: one period over all of it.
        outside, inside, frm, to = bias * 60, value, pre, post
    inverted = 1 if outside != bias * 60 else 0
    shift = (inside - outside) // 60
    assert shift * 60 == inside - outside and shift != 0
    # Boundaries: the daylight-time local midnight that begins the first day of the period and the
    # first day after it; minutes: the local minute of each change, in the original tables' form.
    dst_grid = (bias - 60) * 60
    ref_from, ref_to = reference if reference else (frm, to)

    def ceil_midnight(t):
        return -((-(t - dst_grid)) // DAY) * DAY + dst_grid

    def minute(t, off):
        return (t - off) % DAY // 60

    start = ceil_midnight(ref_from) if ref_from > pre else jan1 + dst_grid - 2 * DAY
    end = ceil_midnight(ref_to) if ref_to < post else next_jan1 + dst_grid
    sm = minute(ref_from, outside) + 60 * inverted if ref_from > pre else 0
    em = minute(ref_to, inside) + (-60 if inverted else 60) if ref_to < post else 0
    return (start, end, sm, em, inverted, shift, frm, to)


def tzdata_version():
    with open(f"{ZONEINFO}/tzdata.zi", encoding="ascii") as f:
        first = f.readline().split()
    assert first[:2] == ["#", "version"], first
    return first[2]


def zone_rows(std, bias, tzname, rough):
    """t0 and the zone's entries, one per year; appends (std, year) of rough years to `rough`."""
    zone = load_zone(tzname)
    begin, end = utc(FIRST_YEAR - 1, 12, 20), utc(FIRST_YEAR + DST_YEARS, 1, 10)
    changes = transitions(zone, begin, end)
    # t0: the instant the clock shows 1993-01-01 00:00 (no change falls near it).
    t0 = LOCAL_1993 + offset_at(zone, LOCAL_1993 + bias * 60)
    assert t0 == LOCAL_1993 + offset_at(zone, t0), std
    entries = []
    for e in range(DST_YEARS):
        year = FIRST_YEAR + e
        span = (t0 + year_days(e) * DAY, t0 + year_days(e + 1) * DAY)
        segs = segments(zone, changes, *span)
        pre, post = utc(year, 1, 1) - 2 * DAY, utc(year + 1, 1, 1) + 2 * DAY
        model, exact = fit(segs, bias, pre, post)
        if not exact and year <= LAST_YEAR:
            rough.append((std, year))
        reference = None
        if e == 0 and std in REFERENCE_ROWS:
            reference = tuple(utc(*x) for x in REFERENCE_ROWS[std])
        entries.append(entry(bias, year, model, reference))
    return t0, entries


def main():
    assert len(ZONES) == 77
    zones, dst, rough = [], [], []
    for std, dl, bias, tzname in ZONES:
        t0, entries = zone_rows(std, bias, tzname, rough)
        first = -1
        if any(e[5] != 0 for e in entries):
            first = len(dst)
            dst.extend(entries)
        else:
            assert t0 == LOCAL_1993 + bias * 60, std
        if std in REFERENCE_VALUES:
            s, e, sm, em, inv, shift = REFERENCE_VALUES[std]
            assert entries[0][:6] == (utc(*s), utc(*e), sm, em, inv, shift), (std, entries[0])
        zid = zlib.crc32(std.encode("ascii")) & 0xFFFFFFFF
        zones.append((zid, std, dl if dl else std, bias, first, t0, tzname))
    assert zones[30][0] == 0x4D890287
    # Forms name a zone by its tz zone: no two rows may share one.
    assert len({z[6] for z in zones}) == len(zones)

    out = []
    out.append("// Generated by scripts/gen_tzcal.py from the tz database (tzdata "
               f"{tzdata_version()}): do not edit.")
    if rough:
        out.append("// Years the entry form cannot hold exactly; their entries keep the rules in force")
        out.append("// for most of the year:")
        for std, year in rough:
            out.append(f"//   {std} {year}")
    out.append('#include "base/timezone_table.h"')
    out.append("")
    out.append(f"static_assert(kTzDstEntriesPerZone == {DST_YEARS});")
    out.append(f"static_assert(kTzLastYear == {LAST_YEAR});")
    out.append("")
    out.append(f"const tz_zone tz_zone_table[{len(zones)}] = {{")
    for zid, std, dl, bias, first, t0, _ in zones:
        out.append(f'    {{0x{zid:08X}u, "{std}", "{dl}", {bias}, {first}, {t0}u}},')
    out.append("};")
    out.append("")
    out.append(f"const char* const tz_zone_tz_names[{len(zones)}] = {{")
    for z in zones:
        out.append(f'    "{z[6]}",')
    out.append("};")
    out.append("")
    out.append(f"const tz_dst_entry tz_dst_table[{len(dst)}] = {{")
    for e in dst:
        out.append("    {" + ", ".join(str(v) for v in e) + "},")
    out.append("};")
    out.append(f"const int tz_dst_table_size = {len(dst)};")
    text = "\n".join(out) + "\n"
    if len(sys.argv) < 2:
        sys.stdout.write(text)
        return
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, sys.argv[1])


if __name__ == "__main__":
    main()
