# What every report time frame must cover, by Python's zoneinfo, at moments around midnight, the
# first hours, noon, the ends of months and years and both daylight-saving changes.
#
# stdin: one line per zone, "<label> <zoneinfo name>". stdout:
#   M <label> <utc> <local text> <previous-day end utc>   a moment the frames are resolved at
#   F <frame> <start> <end> <expression or ->             what the frame must cover at that moment
#   Y <frame> <start> <end>                                the same at the previous day's last second
# Wall-clock arithmetic moves local dates and keeps the time of day; a time a change skips is read
# with the offset before the change (an hour later), a repeated one as its first pass, unless the
# writer's clock is in its second pass at or after it (the writer wrote the time it had just seen,
# such as its own "now"). An expression whose other local texts name no single instant is left out.
import datetime as d
import sys
from zoneinfo import ZoneInfo

DAY = d.timedelta(days=1)


def inst(w, z):
    return int(w.replace(tzinfo=z).timestamp())


def local(t, z):
    return d.datetime.fromtimestamp(t, z).replace(tzinfo=None)


def unique(w, z):
    a = w.replace(tzinfo=z, fold=0)
    if a.utcoffset() != w.replace(tzinfo=z, fold=1).utcoffset():
        return False
    return local(int(a.timestamp()), z) == w


def read_at(w, z, t):
    """The instant the local text w names when written at clock t."""
    a, b = (int(w.replace(tzinfo=z, fold=f).timestamp()) for f in (0, 1))
    if b <= a:
        return a
    lt = local(t, z)
    clock_second = int(lt.replace(tzinfo=z, fold=0).timestamp()) != t
    return b if clock_second and b <= t < b + (b - a) else a


def add_months(w, n):
    m = w.month - 1 + n
    y, m = w.year + m // 12, m % 12 + 1
    last = (d.date(y + (m == 12), m % 12 + 1, 1) - d.date(y, m, 1)).days
    return w.replace(year=y, month=m, day=min(w.day, last))


def fmt(w):
    return w.strftime("%Y/%m/%d,%H:%M:%S")


def named(t, z):
    m = t - t % 60
    lm = local(m, z)
    lt = local(t, z)
    day = lt.replace(hour=0, minute=0, second=0)
    week = day - (day.weekday() + 1) % 7 * DAY
    month = day.replace(day=1)
    hour = t - lt.minute * 60 - lt.second
    rows = {
        "hour:right": (m - 3600, m),
        "hour:left": (hour, hour + 3600),
        "day:right": (inst(lm - DAY, z), m),
        "day:left": (inst(day, z), inst(day + DAY, z)),
        "week:right": (inst(lm - 7 * DAY, z), m),
        "week:left": (inst(week, z), inst(week + 7 * DAY, z)),
        "month:right": (inst(add_months(lm, -1), z), m),
        "month:left": (inst(month, z), inst(add_months(month, 1), z)),
        "3month:right": (inst(add_months(lm, -3), z), m),
        "3month:left": (inst(add_months(month, -2), z), inst(add_months(month, 1), z)),
    }
    out = {}
    for k, v in rows.items():
        word, align = k.split(":")
        if word != "3month":
            out["tf:" + k] = v
        if word != "hour":
            out["vs:" + k] = v
    out["today"] = rows["day:left"]
    return out


def expressions(t, z):
    lt = local(t, z)
    day = lt.replace(hour=0, minute=0, second=0)
    week = day - (day.weekday() + 1) % 7 * DAY
    month = day.replace(day=1)
    year = month.replace(month=1)
    rows = []

    def frame(name, walls, text, start, end):
        if all(unique(w, z) for w in walls):
            rows.append((name, start(), end(), text))

    # "now" written as local text, in either pass of a repeated hour.
    frame("x:hourbefore", [], fmt(lt) + ";-0.01:00:00;uihint:3", lambda: t - 3600, lambda: t)
    frame("x:daybefore", [lt - DAY], fmt(lt) + ";-1.00:00:00;uihint:3", lambda: inst(lt - DAY, z), lambda: t)
    frame("x:last6hours", [], fmt(lt) + ";-0.06:00:00", lambda: t - 6 * 3600, lambda: t)
    frame("x:last7days", [lt - 7 * DAY], fmt(lt) + ";-7.00:00:00", lambda: inst(lt - 7 * DAY, z), lambda: t)
    # A time of a repeated hour typed beside the clock: the pass the clock has seen last while in the
    # second pass, the first one at every other time.
    for n, a in enumerate(["2026/10/25,02:30:00", "2026/11/01,01:30:00"]):
        w = d.datetime.strptime(a, "%Y/%m/%d,%H:%M:%S")
        frame("x:repeated%d" % n, [], a + ";+0.00:10:00", lambda: read_at(w, z, t), lambda: read_at(w, z, t) + 600)
    y = day - DAY
    frame("x:yesterday", [y, day], fmt(y) + ";" + fmt(day), lambda: inst(y, z), lambda: inst(day, z))
    frame("x:thisweek", [week, week + 7 * DAY], fmt(week) + ";+7.00:00:00", lambda: inst(week, z),
          lambda: inst(week + 7 * DAY, z))
    w0 = week - 7 * DAY
    frame("x:lastweek", [w0, week], fmt(w0) + ";" + fmt(week), lambda: inst(w0, z), lambda: inst(week, z))
    m1 = add_months(month, 1)
    frame("x:thismonth", [month, m1], fmt(month) + ";" + fmt(m1), lambda: inst(month, z), lambda: inst(m1, z))
    m0 = add_months(month, -1)
    frame("x:lastmonth", [m0, month], fmt(m0) + ";" + fmt(month), lambda: inst(m0, z), lambda: inst(month, z))
    y1 = add_months(year, 12)
    frame("x:thisyear", [year, y1], fmt(year) + ";" + fmt(y1), lambda: inst(year, z), lambda: inst(y1, z))
    # Frames that begin in the first hour of the day, and in its first minute.
    f = day.replace(minute=20)
    frame("x:firsthour", [f], fmt(f) + ";+0.01:00:00", lambda: inst(f, z), lambda: inst(f, z) + 3600)
    f = day.replace(second=40)
    frame("x:firstminute", [f], fmt(f) + ";+0.00:30:00", lambda: inst(f, z), lambda: inst(f, z) + 1800)
    f = day.replace(hour=23, minute=10)
    frame("x:lasthour", [f], fmt(f) + ";+0.00:45:00", lambda: inst(f, z), lambda: inst(f, z) + 2700)
    for n, (a, b) in enumerate([("2026/03/08,01:30:00", "2026/03/08,04:15:00"),
                                ("2026/03/29,00:30:00", "2026/03/29,01:45:00"),
                                ("2025/11/30,22:00:00", "2025/12/01,06:00:00"),
                                ("2026/10/25,00:20:00", "2026/10/25,05:40:00")]):
        wa, wb = (d.datetime.strptime(x, "%Y/%m/%d,%H:%M:%S") for x in (a, b))
        frame("x:fixed%d" % n, [wa, wb], a + ";" + b, lambda: inst(wa, z), lambda: inst(wb, z))
    return rows


def moments(z):
    days = [d.date(2026, 6, 9), d.date(2026, 3, 8), d.date(2026, 3, 29), d.date(2026, 10, 25),
            d.date(2026, 11, 1), d.date(2026, 1, 4)]
    times = [(0, 0, 30), (0, 59, 0), (1, 0, 30), (1, 59, 0), (2, 0, 0), (12, 0, 0), (23, 59, 30)]
    seen = []
    walls = [d.datetime.combine(x, d.time(*h)) for x in days for h in times]
    walls += [d.datetime(2026, 3, 1), d.datetime(2026, 3, 31, 23, 59, 59), d.datetime(2026, 2, 28, 23, 59, 59),
              d.datetime(2026, 12, 31, 23, 59, 59), d.datetime(2027, 1, 1), d.datetime(2026, 5, 31, 23, 59, 59),
              d.datetime(2026, 10, 25, 2, 45), d.datetime(2026, 11, 1, 1, 45)]
    for w in walls:
        for fold in (0, 1):
            t = int(w.replace(tzinfo=z, fold=fold).timestamp())
            if t not in seen:
                seen.append(t)
    return seen


for line in sys.stdin:
    label, name = line.split()
    z = ZoneInfo(name)
    for t in moments(z):
        lt = local(t, z)
        y = inst(lt.replace(hour=0, minute=0, second=0), z) - 1
        print("M", label, t, lt.strftime("%Y-%m-%dT%H:%M:%S") + d.datetime.fromtimestamp(t, z).strftime("%z"), y)
        for k, (s, e) in named(t, z).items():
            print("F", k, s, e, "-")
        for k, s, e, text in expressions(t, z):
            print("F", k, s, e, text)
        for k, (s, e) in named(y, z).items():
            print("Y", k, s, e)
