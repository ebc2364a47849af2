#!/usr/bin/env python3
"""Every ctest entry that starts a real application, a client or a web engine
takes a slot of the machine's "app" resource (cmake/Tests.cmake), so that a
two-core machine runs only as many of them as it carries: an entry labelled
end-to-end or webview, or whose command starts the client, without that slot
is listed and fails the check.

    ZZ_CLIENT=CLIENT_BINARY test_resources_check.py BUILD_DIR
"""
import json
import os
import subprocess
import sys

HEAVY_LABELS = {"end-to-end", "webview"}


def entries(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                             check=True)
    return json.loads(listing.stdout)["tests"]


def faults(tests, client):
    found = []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels = set(properties.get("LABELS", []))
        slots = {r[".type"] for group in properties.get("RESOURCE_GROUPS", [])
                 for r in group.get("requirements", [])}
        starts_client = any(client in part for part in test.get("command", []))
        if (labels & HEAVY_LABELS or starts_client) and "app" not in slots:
            why = "labelled " + ",".join(sorted(labels & HEAVY_LABELS)) if labels & HEAVY_LABELS else "starts the client"
            found.append("%s: %s, but takes no slot of the app resource" % (test["name"], why))
    return found


def main():
    build, client = sys.argv[1], os.environ["ZZ_CLIENT"]
    tests = entries(build)
    found = faults(tests, client)
    for line in found:
        print(line)
    if found:
        print("test resources: %d of %d entries start an application without its slot" % (len(found), len(tests)))
        return 1
    heavy = sum(1 for t in tests if any(p["name"] == "RESOURCE_GROUPS" for p in t.get("properties", [])))
    print("test resources: the %d entries that start an application take their slot (%d entries)" % (heavy, len(tests)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
