#!/usr/bin/env python3
"""Generates the C++ message-type constants and the catalogue table from
vesk_messages.tsv. Constants that VeskProtocol.h already defines are not
repeated but checked against the table at compile time."""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vesk_catalogue  # noqa: E402


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def constants_header(entries, predefined):
    out = ["// Generated from ImClient/catalogue/vesk_messages.tsv; do not edit.",
           "#pragma once", '#include "ImClient/VeskProtocol.h"', "", "#include <cstdint>", "",
           "namespace Qeb {", ""]
    for e in entries:
        if e["name"] in predefined:
            out.append("static_assert(%s == 0x%X, \"VeskProtocol.h disagrees with the catalogue\");"
                       % (e["name"], e["type"]))
        else:
            out.append("inline constexpr std::uint32_t %s = 0x%X;" % (e["name"], e["type"]))
    out += ["", "}  // namespace Qeb", ""]
    return "\n".join(out)


def table_source(entries):
    uses = {"sends": "Sends", "handles": "Handles", "sends+handles": "SendsAndHandles",
            "neither": "Neither", "nested": "Nested"}
    out = ["// Generated from ImClient/catalogue/vesk_messages.tsv; do not edit.",
           '#include "ImClient/VeskCatalogue.h"', "", "namespace Qeb {", "", "namespace {", ""]
    for e in entries:
        if not e["fields"]:
            continue
        out.append("constexpr CatalogueField k%s[] = {" % e["name"])
        for f in e["fields"]:
            out.append("    {%s, %d, %s, 0x%X, %s}," % (c_string(f["name"]), f["code"], c_string(f["cond"]),
                                                     f["value"], "true" if f["mask"] else "false"))
        out.append("};")
    out += ["", "constexpr CatalogueEntry kEntries[] = {"]
    for e in entries:
        fields = ("k%s, std::size(k%s)" % (e["name"], e["name"])) if e["fields"] else "nullptr, 0"
        out.append("    {0x%X, %s, ClientUse::%s, %s, %s}," % (e["type"], c_string(e["name"]), uses[e["client"]],
                                                              "true" if e["registered"] else "false", fields))
    out += ["};", "", "}  // namespace", "",
            "std::span<const CatalogueEntry> veskCatalogue()", "{", "    return kEntries;", "}", "",
            "}  // namespace Qeb", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--table", default=vesk_catalogue.TABLE)
    parser.add_argument("--protocol-header", required=True, help="VeskProtocol.h")
    parser.add_argument("--header", required=True, help="VeskMessageTypes.h to write")
    parser.add_argument("--source", required=True, help="VeskCatalogueTable.cpp to write")
    args = parser.parse_args()
    try:
        entries = vesk_catalogue.load(args.table)
    except vesk_catalogue.CatalogueError as e:
        sys.exit("catalogue: %s" % e)
    with open(args.protocol_header, encoding="utf-8") as f:
        predefined = set(re.findall(r"constexpr\s+std::uint32_t\s+(VESK_\w+)\s*=", f.read()))
    write(args.header, constants_header(entries, predefined))
    write(args.source, table_source(entries))


if __name__ == "__main__":
    main()
