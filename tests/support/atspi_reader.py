#!/usr/bin/python3
# A screen reader's view of one window, over AT-SPI: finds the Client (a "filler") named by the
# window's title, prints each of its children, then each object that gains the focus and each
# child the Client gains or loses.
#   node <role>|<name>|<text>     (text only for text objects)
#   ready                         (the tree is read and the listeners registered)
#   focused <role>|<name>
#   added <role>|<name>
#   removed
# Ends after its time-out (seconds) or when stopped.
import sys
import time

import pyatspi
from gi.repository import GLib


def say(line):
    print(line, flush=True)


def find(acc, title, depth=0):
    if acc is None or depth > 6:
        return None
    try:
        if acc.getRoleName() == "filler" and acc.name == title:
            return acc
        for i in range(acc.childCount):
            found = find(acc.getChildAtIndex(i), title, depth + 1)
            if found is not None:
                return found
    except Exception:  # an object that went while it was read
        return None
    return None


def main():
    title, timeout = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + timeout
    client = None
    while client is None and time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            client = find(desktop.getChildAtIndex(i), title)
            if client is not None:
                break
        if client is None:
            time.sleep(0.2)
    if client is None:
        say("missing " + title)
        return 1
    for i in range(client.childCount):
        child = client.getChildAtIndex(i)
        text = ""
        if child.getRoleName() == "text":
            t = child.queryText()
            text = t.getText(0, t.characterCount)
        say("node %s|%s|%s" % (child.getRoleName(), child.name, text))

    def focused(event):
        if event.detail1 == 1:
            say("focused %s|%s" % (event.source.getRoleName(), event.source.name))

    def changed(event):
        try:
            if event.source.name != title:
                return
            if str(event.type).endswith(":add"):
                say("added %s|%s" % (event.any_data.getRoleName(), event.any_data.name))
            elif str(event.type).endswith(":remove"):
                say("removed")
        except Exception:  # gone while it was read
            pass

    pyatspi.Registry.registerEventListener(focused, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(changed, "object:children-changed")
    say("ready")
    GLib.timeout_add(int(max(0.0, deadline - time.monotonic()) * 1000), lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
