#!/usr/bin/python3
"""An independent expansion of an iCalendar file for the calendar tests, with python-dateutil's
rrule and the IANA zones of zoneinfo, under the server's reading rules: X-WR-TIMEZONE is the zone of
floating times (not of RDATE/EXDATE), the last RRULE of an event counts, an UNTIL without Z is read
in DTSTART's zone, an all-day event without DTEND ends at the next local midnight, overrides
replace the occurrence at their RECURRENCE-ID. Prints one period per line: begin and end in
seconds since the epoch.

usage: expand.py FILE NOW_SECONDS LOCAL_ZONE"""
import datetime as dt
import sys
from zoneinfo import ZoneInfo

from dateutil import rrule

path, now, local = sys.argv[1], int(sys.argv[2]), ZoneInfo(sys.argv[3])
UTC = dt.timezone.utc

lines = []
for raw in open(path, encoding="utf-8").read().replace("\r\n", "\n").split("\n"):
    if raw[:1] in (" ", "\t") and lines:
        lines[-1] += raw[1:]
    elif raw:
        lines.append(raw)


def parse(line):
    head, value = line.split(":", 1)
    name, *params = head.split(";")
    return name.upper(), dict(p.split("=", 1) for p in params), value


default_zone = None
events, depth, current = [], [], None
for line in lines:
    name, params, value = parse(line)
    if name == "BEGIN":
        depth.append(value)
        if value == "VEVENT":
            current = []
    elif name == "END":
        depth.pop()
        if value == "VEVENT":
            events.append(current)
            current = None
    elif current is not None and depth[-1] == "VEVENT":
        current.append((name, params, value))
    elif depth == ["VCALENDAR"] and name == "X-WR-TIMEZONE" and default_zone is None:
        default_zone = ZoneInfo(value)


def wall(value):
    """The wall-clock value (naive) and whether it is UTC or a date."""
    if len(value) == 8:
        return dt.datetime.strptime(value, "%Y%m%d"), False, True
    utc = value.endswith("Z")
    return dt.datetime.strptime(value.rstrip("Z"), "%Y%m%dT%H%M%S"), utc, False


def zone_of(params, utc, use_default):
    if utc:
        return UTC
    if "TZID" in params:
        return ZoneInfo(params["TZID"])
    return default_zone if use_default and default_zone else local


def instant(naive, zone):
    return int(naive.replace(tzinfo=zone).timestamp())


def first(event, name):
    return next(((p, v) for n, p, v in event if n == name), None)


window_start = now - 90 * 86400
now_day = dt.datetime.fromtimestamp(now, UTC)
window_end = int(now_day.replace(year=now_day.year + 10).timestamp())


def span(event):
    params, value = first(event, "DTSTART")
    start, utc, _ = wall(value)
    zone = zone_of(params, utc, True)
    all_day = params.get("VALUE") == "DATE"
    end_prop = first(event, "DTEND")
    days = None
    if end_prop:
        end, end_utc, end_is_date = wall(end_prop[1])
        end_s = instant(end, zone_of(end_prop[0], end_utc, True))
    if all_day and not (end_prop and end_is_date is False and end_s > instant(start, zone)):
        days = (end - start).days if end_prop and end_s > instant(start, zone) else 1
        end_s = instant(start + dt.timedelta(days=days), zone)
    return start, zone, instant(start, zone), end_s, days


overrides = {}
for event in events:
    rid = first(event, "RECURRENCE-ID")
    if rid:
        naive, utc, _ = wall(rid[1])
        _, _, b, e, _ = span(event)
        overrides.setdefault(first(event, "UID")[1], []).append((instant(naive, zone_of(rid[0], utc, True)), b, e))

periods = []
for event in events:
    if first(event, "RECURRENCE-ID"):
        continue
    start, zone, begin, end, days = span(event)
    uid = first(event, "UID")[1]
    rules = [v for n, _, v in event if n == "RRULE"]
    rdates = [instant(wall(x)[0], zone_of(p, wall(x)[1], False)) for n, p, v in event if n == "RDATE" for x in v.split(",")]
    exdates = {instant(wall(x)[0], zone_of(p, wall(x)[1], False)) for n, p, v in event if n == "EXDATE" for x in v.split(",")}
    mine = overrides.get(uid, [])
    if not rules and not rdates:
        periods.append((begin, end))
    else:
        occurrences = set(rdates)
        if rules:
            parts = [p for p in rules[-1].split(";") if not p.startswith("UNTIL=")]
            until = [p[6:] for p in rules[-1].split(";") if p.startswith("UNTIL=")]
            limit = None
            if until:
                naive, utc, is_date = wall(until[0])
                if is_date:
                    naive = naive.replace(hour=23, minute=59, second=59)
                limit = instant(naive, UTC if utc else zone)
            for o in rrule.rrulestr(";".join(parts), dtstart=start):
                s = instant(o, zone)
                if s > window_end or (limit is not None and s > limit):
                    break
                occurrences.add(s)
        skipped = exdates | {r for r, _, _ in mine}
        for s in sorted(occurrences):
            if window_start <= s <= window_end and s not in skipped:
                if days:
                    local_day = dt.datetime.fromtimestamp(s, zone).replace(tzinfo=None, hour=0, minute=0, second=0)
                    periods.append((s, instant(local_day + dt.timedelta(days=days), zone)))
                else:
                    periods.append((s, s + end - begin))
    periods.extend((b, e) for _, b, e in mine)

for b, e in periods:
    print(b, e)
