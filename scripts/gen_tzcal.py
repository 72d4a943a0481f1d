#!/usr/bin/env python3
"""Generates base/timezone_data.cpp: the built-in zone table and its daylight-saving table.

The calendar must give the same local times on every machine, so its rules live here rather than
in the operating system's zone data. Each zone has a list of rules by year range; a rule names the
day and local minute at which daylight time starts (standard-time minute) and ends (daylight-time
minute). Run it after changing a rule: python3 scripts/gen_tzcal.py > base/timezone_data.cpp
"""
import datetime
import zlib

FIRST_YEAR = 1993
LAST_YEAR = 2099              # last year of the calendar
DST_YEARS = LAST_YEAR - FIRST_YEAR + 2  # one entry more than the calendar's years, as before

# Transition day forms: ("n", month, nth 1-4 or 5 for last, weekday 0=Sunday) or ("d", month, day).
def nth(month, n, wday):
    return ("n", month, n, wday)

def fixed(month, day):
    return ("d", month, day)

# A rule: (start day, start minute in standard time, end day, end minute in daylight time);
# either half may be None (daylight time starts or ends outside the year). None: no daylight time.
def eu(bias, end_month=10):
    return (nth(3, 5, 0), 60 - bias, nth(end_month, 5, 0), 120 - bias)

US_OLD = (nth(4, 1, 0), 120, nth(10, 5, 0), 120)
US_NEW = (nth(3, 2, 0), 120, nth(11, 1, 0), 120)
RUSSIA = (nth(3, 5, 0), 120, nth(10, 5, 0), 180)

def us(first_new=2007):
    return [(FIRST_YEAR, first_new - 1, US_OLD), (first_new, LAST_YEAR, US_NEW)]

def eu_zone(bias, early_end_month=9):
    return [(FIRST_YEAR, 1995, eu(bias, early_end_month)), (1996, LAST_YEAR, eu(bias))]

def until(last, rule):
    return [(FIRST_YEAR, last, rule), (last + 1, LAST_YEAR, None)]

AUS_OLD = (nth(10, 5, 0), 120, nth(3, 5, 0), 180)
AUS_2007 = (nth(10, 1, 0), 120, nth(3, 5, 0), 180)
AUS_NEW = (nth(10, 1, 0), 120, nth(4, 1, 0), 180)
MEXICO = [(FIRST_YEAR, 1995, None), (1996, 2022, US_OLD), (2023, LAST_YEAR, None)]

RULES = {
    "Alaskan Standard Time": us(),
    "Arabic Standard Time": until(2007, (fixed(4, 1), 180, fixed(10, 1), 240)),
    "Atlantic Standard Time": us(),
    "AUS Eastern Standard Time": [(FIRST_YEAR, 2006, AUS_OLD), (2007, 2007, AUS_2007),
                                  (2008, LAST_YEAR, AUS_NEW)],
    "Azores Standard Time": eu_zone(60),
    "Caucasus Standard Time": until(2011, RUSSIA),
    "Cen. Australia Standard Time": [(FIRST_YEAR, 2006, AUS_OLD), (2007, 2007, AUS_2007),
                                     (2008, LAST_YEAR, AUS_NEW)],
    "Central Europe Standard Time": eu_zone(-60),
    "Central European Standard Time": eu_zone(-60),
    "Central Standard Time": us(),
    "E. Europe Standard Time": eu_zone(-120),
    "E. South America Standard Time": [
        (FIRST_YEAR, 2017, (nth(10, 3, 0), 0, nth(2, 3, 0), 0)),
        (2018, 2018, (nth(11, 1, 0), 0, nth(2, 3, 0), 0)),
        (2019, 2019, (None, 0, nth(2, 3, 0), 0)),
        (2020, LAST_YEAR, None)],
    "Eastern Standard Time": us(),
    "Egypt Standard Time": [(FIRST_YEAR, 2010, (nth(4, 5, 5), 0, nth(9, 5, 4), 1440)),
                            (2011, 2022, None),
                            (2023, LAST_YEAR, (nth(4, 5, 5), 0, nth(10, 5, 4), 1440))],
    "Ekaterinburg Standard Time": until(2010, RUSSIA),
    "FLE Standard Time": eu_zone(-120),
    "GMT Standard Time": eu_zone(0, 10),
    "Greenland Standard Time": [(FIRST_YEAR, LAST_YEAR, (nth(3, 5, 6), 1320, nth(10, 5, 6), 1380))],
    "GTB Standard Time": eu_zone(-120),
    "Iran Standard Time": [(FIRST_YEAR, 2005, (fixed(3, 22), 0, fixed(9, 21), 1440)),
                           (2006, 2007, None),
                           (2008, 2022, (fixed(3, 22), 0, fixed(9, 21), 1440)),
                           (2023, LAST_YEAR, None)],
    "Mexico Standard Time": MEXICO,
    "Mexico Standard Time 2": MEXICO,
    "Mid-Atlantic Standard Time": [(FIRST_YEAR, LAST_YEAR, (nth(3, 5, 0), 120, nth(9, 5, 0), 120))],
    "Mountain Standard Time": us(),
    "N. Central Asia Standard Time": until(2010, RUSSIA),
    "New Zealand Standard Time": [
        (FIRST_YEAR, 2006, (nth(10, 1, 0), 120, nth(3, 3, 0), 180)),
        (2007, 2007, (nth(9, 5, 0), 120, nth(3, 3, 0), 180)),
        (2008, LAST_YEAR, (nth(9, 5, 0), 120, nth(4, 1, 0), 180))],
    "Newfoundland Standard Time": [(FIRST_YEAR, 2006, (nth(4, 1, 0), 1, nth(10, 5, 0), 1)),
                                   (2007, 2010, (nth(3, 2, 0), 1, nth(11, 1, 0), 1)),
                                   (2011, LAST_YEAR, US_NEW)],
    "North Asia East Standard Time": until(2010, RUSSIA),
    "North Asia Standard Time": until(2010, RUSSIA),
    "Pacific SA Standard Time": [(FIRST_YEAR, 2018, (nth(10, 2, 0), 0, nth(3, 2, 0), 0)),
                                 (2019, LAST_YEAR, (nth(9, 1, 0), 0, nth(4, 1, 0), 0))],
    "Pacific Standard Time": us(),
    "Romance Standard Time": eu_zone(-60),
    "Russian Standard Time": until(2010, RUSSIA),
    "Tasmania Standard Time": [(FIRST_YEAR, 2007, (nth(10, 1, 0), 120, nth(3, 5, 0), 180)),
                               (2008, LAST_YEAR, AUS_NEW)],
    "Vladivostok Standard Time": until(2010, RUSSIA),
    # Perth's daylight-saving trial (2006-2009) ran across year ends, which one entry a year
    # cannot hold in a zone whose year begins in standard time; today's rule (none) is kept.
    "W. Australia Standard Time": [(FIRST_YEAR, LAST_YEAR, None)],
    "W. Europe Standard Time": eu_zone(-60),
    "Yakutsk Standard Time": until(2010, RUSSIA),
    "Central Standard Time (Mexico)": MEXICO,
    "Pacific Standard Time (Mexico)": us(2010),
}

# (standard name, daylight name or None for a zone without daylight saving, bias in minutes)
ZONES = [
    ("Afghanistan Standard Time", None, -270),
    ("Alaskan Standard Time", "Alaskan Daylight Time", 540),
    ("Arab Standard Time", None, -180),
    ("Arabian Standard Time", None, -240),
    ("Arabic Standard Time", "Arabic Daylight Time", -180),
    ("Atlantic Standard Time", "Atlantic Daylight Time", 240),
    ("AUS Central Standard Time", None, -570),
    ("AUS Eastern Standard Time", "AUS Eastern Daylight Time", -600),
    ("Azores Standard Time", "Azores Daylight Time", 60),
    ("Canada Central Standard Time", None, 360),
    ("Cape Verde Standard Time", None, 60),
    ("Caucasus Standard Time", "Caucasus Daylight Time", -240),
    ("Cen. Australia Standard Time", "Cen. Australia Daylight Time", -570),
    ("Central America Standard Time", None, 360),
    ("Central Asia Standard Time", None, -360),
    ("Central Europe Standard Time", "Central Europe Daylight Time", -60),
    ("Central European Standard Time", "Central European Daylight Time", -60),
    ("Central Pacific Standard Time", None, -660),
    ("Central Standard Time", "Central Daylight Time", 360),
    ("China Standard Time", None, -480),
    ("Dateline Standard Time", None, 720),
    ("E. Africa Standard Time", None, -180),
    ("E. Australia Standard Time", None, -600),
    ("E. Europe Standard Time", "E. Europe Daylight Time", -120),
    ("E. South America Standard Time", "E. South America Daylight Time", 180),
    ("Eastern Standard Time", "Eastern Daylight Time", 300),
    ("Egypt Standard Time", "Egypt Daylight Time", -120),
    ("Ekaterinburg Standard Time", "Ekaterinburg Daylight Time", -300),
    ("Fiji Standard Time", None, -720),
    ("FLE Standard Time", "FLE Daylight Time", -120),
    ("GMT Standard Time", "GMT Daylight Time", 0),
    ("Greenland Standard Time", "Greenland Daylight Time", 180),
    ("Greenwich Standard Time", None, 0),
    ("GTB Standard Time", "GTB Daylight Time", -120),
    ("Hawaiian Standard Time", None, 600),
    ("India Standard Time", None, -330),
    ("Iran Standard Time", "Iran Daylight Time", -210),
    ("Jerusalem Standard Time", None, -120),
    ("Korea Standard Time", None, -540),
    ("Mexico Standard Time", "Mexico Daylight Time", 360),
    ("Mexico Standard Time 2", "Mexico Daylight Time 2", 420),
    ("Mid-Atlantic Standard Time", "Mid-Atlantic Daylight Time", 120),
    ("Mountain Standard Time", "Mountain Daylight Time", 420),
    ("Myanmar Standard Time", None, -390),
    ("N. Central Asia Standard Time", "N. Central Asia Daylight Time", -360),
    ("Nepal Standard Time", None, -345),
    ("New Zealand Standard Time", "New Zealand Daylight Time", -720),
    ("Newfoundland Standard Time", "Newfoundland Daylight Time", 210),
    ("North Asia East Standard Time", "North Asia East Daylight Time", -480),
    ("North Asia Standard Time", "North Asia Daylight Time", -420),
    ("Pacific SA Standard Time", "Pacific SA Daylight Time", 240),
    ("Pacific Standard Time", "Pacific Daylight Time", 480),
    ("Romance Standard Time", "Romance Daylight Time", -60),
    ("Russian Standard Time", "Russian Daylight Time", -180),
    ("SA Eastern Standard Time", None, 180),
    ("SA Pacific Standard Time", None, 300),
    ("SA Western Standard Time", None, 240),
    ("Samoa Standard Time", None, 660),
    ("SE Asia Standard Time", None, -420),
    ("Malay Peninsula Standard Time", None, -480),
    ("South Africa Standard Time", None, -120),
    ("Sri Lanka Standard Time", None, -360),
    ("Taipei Standard Time", None, -480),
    ("Tasmania Standard Time", "Tasmania Daylight Time", -600),
    ("Tokyo Standard Time", None, -540),
    ("Tonga Standard Time", None, -780),
    ("US Eastern Standard Time", None, 300),
    ("US Mountain Standard Time", None, 420),
    ("Vladivostok Standard Time", "Vladivostok Daylight Time", -600),
    ("W. Australia Standard Time", "W. Australia Daylight Time", -480),
    ("W. Central Africa Standard Time", None, -60),
    ("W. Europe Standard Time", "W. Europe Daylight Time", -60),
    ("West Asia Standard Time", None, -300),
    ("West Pacific Standard Time", None, -600),
    ("Yakutsk Standard Time", "Yakutsk Daylight Time", -540),
    ("Central Standard Time (Mexico)", "Central Daylight Time (Mexico)", 360),
    ("Pacific Standard Time (Mexico)", "Pacific Daylight Time (Mexico)", 480),
]

EPOCH = datetime.date(1970, 1, 1)
DAY = 86400

def days(d):
    return (d - EPOCH).days

def resolve(year, form):
    if form[0] == "d":
        return datetime.date(year, form[1], form[2])
    _, month, n, wday = form
    first = datetime.date(year, month, 1)
    # Python: Monday=0; ours: Sunday=0
    offset = (wday - (first.weekday() + 1) % 7) % 7
    day = first + datetime.timedelta(days=offset + 7 * (n - 1))
    if n == 5:
        while day.month != month:
            day -= datetime.timedelta(days=7)
        nxt = day + datetime.timedelta(days=7)
        if nxt.month == month:
            day = nxt
    return day

def rule_for(name, year):
    year = min(year, LAST_YEAR)  # the spare last entry repeats the last year's rule
    for first, last, rule in RULES[name]:
        if first <= year <= last:
            return rule
    raise ValueError(f"{name}: no rule for {year}")

def ceil_midnight(t, grid):
    """The first instant of the grid (midnights at offset `grid` from UTC midnights) at or after t."""
    return -((-(t - grid)) // DAY) * DAY + grid

def entry(name, bias, inverted, year):
    """One daylight-saving entry (see tz_dst_entry): the shifted period's day boundaries as the
    day-start computation compares them, the local minutes, and the exact UTC instants."""
    rule = rule_for(name, year)
    dst_grid = (bias - 60) * 60              # UTC offset of a daylight-time local midnight
    jan1 = days(datetime.date(year, 1, 1)) * DAY
    next_jan1 = days(datetime.date(year + 1, 1, 1)) * DAY
    if rule is None:
        if not inverted:
            return (0, 0, 0, 0, 0, 0, 0, 0)
        # The whole year is standard time in a zone whose base grid is daylight time. The start
        # lies two days early: the day-start computation takes December 31 of a leap year with
        # the following year's entry.
        return (jan1 + dst_grid - 2 * DAY, next_jan1 + dst_grid, 0, 0, 1, 60,
                jan1 - 2 * DAY, next_jan1 + 2 * DAY)
    sday, smin, eday, emin = rule
    on = days(resolve(year, sday)) * DAY + (smin + bias) * 60 if sday else None
    off = days(resolve(year, eday)) * DAY + (emin + bias - 60) * 60 if eday else None
    if not inverted:
        assert on is not None and off is not None and on < off
        return (ceil_midnight(on, dst_grid), ceil_midnight(off, dst_grid), smin, emin + 60, 0, -60,
                on, off)
    # Southern zone: the shifted period is the standard-time part, from the end of daylight time
    # to its start.
    start = ceil_midnight(off, dst_grid) if off is not None else jan1 + dst_grid - 2 * DAY
    end = ceil_midnight(on, dst_grid) if on is not None else next_jan1 + dst_grid
    frm = off if off is not None else jan1 - 2 * DAY
    to = on if on is not None else next_jan1 + 2 * DAY
    assert frm < to
    return (start, end, emin + 60, smin - 60, 1, 60, frm, to)

def dst_in_force(name, bias, instant):
    rule = rule_for(name, FIRST_YEAR)
    sday, smin, eday, emin = rule
    on = days(resolve(FIRST_YEAR, sday)) * DAY + (smin + bias) * 60
    off = days(resolve(FIRST_YEAR, eday)) * DAY + (emin + bias - 60) * 60
    return not (on <= instant < off) if on > off else on <= instant < off

def main():
    out = []
    out.append("// Generated by scripts/gen_tzcal.py from the zones' daylight-saving rules: do not edit.")
    out.append('#include "base/timezone_table.h"')
    out.append("")
    zones = []
    dst = []
    jan1 = days(datetime.date(FIRST_YEAR, 1, 1)) * DAY
    for std, dl, bias in ZONES:
        first = -1
        inverted = False
        if dl is not None:
            first = len(dst)
            rule = rule_for(std, FIRST_YEAR)
            inverted = rule is not None and dst_in_force(std, bias, jan1 + bias * 60)
            for year in range(FIRST_YEAR, FIRST_YEAR + DST_YEARS):
                dst.append(entry(std, bias, inverted, year))
        t0 = jan1 + bias * 60 - (3600 if inverted else 0)
        zid = zlib.crc32(std.encode("ascii")) & 0xFFFFFFFF
        zones.append((zid, std, dl if dl else std, bias, first, t0))
    out.append(f"static_assert(kTzDstEntriesPerZone == {DST_YEARS});")
    out.append(f"static_assert(kTzLastYear == {LAST_YEAR});")
    out.append("")
    out.append(f"const tz_zone tz_zone_table[{len(zones)}] = {{")
    for zid, std, dl, bias, first, t0 in zones:
        out.append(f'    {{0x{zid:08X}u, "{std}", "{dl}", {bias}, {first}, {t0}u}},')
    out.append("};")
    out.append("")
    out.append(f"const tz_dst_entry tz_dst_table[{len(dst)}] = {{")
    for e in dst:
        vals = ", ".join(str(v) for v in e)
        out.append(f"    {{{vals}}},")
    out.append("};")
    out.append(f"const int tz_dst_table_size = {len(dst)};")
    print("\n".join(out))

if __name__ == "__main__":
    main()
