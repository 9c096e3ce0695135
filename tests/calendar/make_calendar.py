#!/usr/bin/python3
"""Prints a plant calendar as another program writes it (python3-icalendar), for
the import test: all-day days and ranges, a yearly and a fortnightly rule with
an exception date, timed events in other zones and in UTC, a cancelled event."""
import datetime
import sys

import pytz
from icalendar import Calendar, Event

cal = Calendar()
cal.add("prodid", "-//Werkskalender//Python icalendar//DE")
cal.add("version", "2.0")


def event(uid, summary, start, end=None, **more):
    e = Event()
    e.add("uid", uid)
    e.add("summary", summary)
    e.add("dtstamp", datetime.datetime(2026, 12, 1, 8, 0, tzinfo=pytz.utc))
    e.add("dtstart", start)
    if end is not None:
        e.add("dtend", end)
    for key, value in more.items():
        e.add(key, value)
    cal.add_component(e)


berlin = pytz.timezone("Europe/Berlin")
new_york = pytz.timezone("America/New_York")
event("ferien", "Betriebsferien", datetime.date(2027, 7, 26), datetime.date(2027, 8, 14))
event("gruendung", "Gründungstag", datetime.date(2020, 6, 12), datetime.date(2020, 6, 13), rrule={"freq": "yearly"})
event("wartung", "Wartung Linie 3", datetime.date(2027, 9, 1), datetime.date(2027, 9, 2),
      rrule={"freq": "weekly", "interval": 2, "count": 3}, exdate=datetime.date(2027, 9, 15))
event("audit", "Kundenaudit (New York)", new_york.localize(datetime.datetime(2027, 3, 12, 20, 0)),
      new_york.localize(datetime.datetime(2027, 3, 12, 23, 0)))
event("inventur", "Inventur", berlin.localize(datetime.datetime(2027, 10, 29, 14, 0)),
      berlin.localize(datetime.datetime(2027, 10, 29, 18, 0)))
event("nacht", "Umbau über Nacht", datetime.datetime(2027, 10, 30, 21, 30, tzinfo=pytz.utc),
      datetime.datetime(2027, 10, 31, 1, 0, tzinfo=pytz.utc))
event("abgesagt", "Abgesagte Schulung", datetime.date(2027, 5, 3), datetime.date(2027, 5, 4), status="CANCELLED")
event("vorher", "Längst vorbei", datetime.date(2025, 5, 3), datetime.date(2025, 5, 4))

sys.stdout.write(cal.to_ical().decode("utf-8"))
